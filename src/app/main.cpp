#include <gtkmm.h>

int main(int argc, char* argv[])
{
    auto app = Gtk::Application::create("com.dornfeld.quillet");
    app->signal_activate().connect([&app] {
        auto* window = new Gtk::ApplicationWindow();
        window->set_title("Pull Requests");
        window->set_default_size(900, 600);
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->present();
    });
    return app->run(argc, argv);
}
