// The program a launch runs (bin/quillet). A launch while the application
// runs in the session hands its arguments over and ends; any other starts
// the application (bin/quillet-app) in this process.

#include "app/Launcher.h"

int main(int argc, char* argv[])
{
    if (const auto status = quillet::Launcher::handOver(argc, argv)) {
        return *status;
    }
    return quillet::Launcher::startApplication(argv);
}
