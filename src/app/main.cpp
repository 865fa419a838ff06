#include "app/Veltrix.h"

int main(int argc, char* argv[])
{
    quillet::Veltrix application;
    return application.run(argc, argv);
}
