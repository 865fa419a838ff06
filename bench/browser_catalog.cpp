// Speed of the browser's catalogue against its floor.
//
// Fills the browser with 2,000 pull requests across 20 clones (a scripted
// request function stands in for the engine), then measures, each against
// a floor measured in the same run:
//   - applying a reload's rows to the list, against building a list store of
//     the same 2,000 items in one splice (the whole reload through the main
//     loop is printed too);
//   - a filter change and a draft-count change, which update in place.
// Run under a display (xvfb-run) like the tests.
//
//   bench_browser_catalog [--rounds N]

#include "browser/CatalogList.h"
#include "browser/PRBrowserModel.h"
#include "core/EngineProtocol.h"

#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace quillet;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClones = 20;
constexpr int kPerClone = 100;

Task<JSONValue> scripted(std::string method, json params)
{
    if (method == EngineMethod::listRepos) {
        json repos = json::array();
        for (int clone = 0; clone < kClones; ++clone) {
            const std::string name = "repo" + std::to_string(clone);
            repos.push_back({{"id", "id-" + name}, {"path", "/clones/" + name}, {"owner", "acme"}, {"name", name}});
        }
        co_return JSONValue(repos);
    }
    if (method == EngineMethod::listPRs) {
        json prs = json::array();
        for (int number = 1; number <= kPerClone; ++number) {
            prs.push_back({{"number", number},
                           {"title", "Change " + std::to_string(number) + " of " + params["repoId"].get<std::string>()},
                           {"author", "author" + std::to_string(number % 7)},
                           {"headRefName", "feature/" + std::to_string(number)},
                           {"baseRefName", "main"},
                           {"isDraft", number % 5 == 0},
                           {"labels", json::array({"label" + std::to_string(number % 3)})},
                           {"updatedAt",
                            "2026-01-" + std::string(number % 28 < 9 ? "0" : "") + std::to_string(number % 28 + 1)
                                + "T10:00:00Z"}});
        }
        co_return JSONValue(prs);
    }
    if (method == EngineMethod::checkEnvironment) {
        co_return JSONValue(json{{"git", true}, {"gh", true}, {"ghAuthed", true}});
    }
    co_return JSONValue(json::array());
}

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[])
{
    int rounds = 5;
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[index + 1]));
        }
    }
    gtk_init();
    Gtk::init_gtkmm_internals();
    auto model = PRBrowserModel::create(EngineClient::create("/nonexistent/quillet-host", "/nonexistent"), scripted,
                                        ReviewPreferences::makeNonPersisting());
    blockOn(model->connect());
    auto* list = Gtk::make_managed<CatalogList>(model);
    Gtk::Window window;
    window.set_default_size(900, 800);
    window.set_child(*list);
    window.present();
    // The model tells the list about every change, as the window does.
    model->signalChanged().connect([list] { list->update(); });
    blockOn(model->refreshPRsButtonTapped());
    std::printf("rows: %zu across %d clones\n", model->rows().size(), kClones);
    std::printf("visible rows once: %.2f ms; list update without change: %.2f ms\n",
                millisecondsOf([&] { (void)model->visibleRows(); }), millisecondsOf([&] { list->update(); }));

    double reload = 0, apply = 0, floor = 0, filter = 0, drafts = 0;
    const auto rows = model->visibleRows();
    for (int round = 0; round < rounds; ++round) {
        reload += millisecondsOf([&] { blockOn(model->refreshPRsButtonTapped()); });
        // What a reload asks of the list: from the emptied list to every row.
        list->apply({}, {});
        apply += millisecondsOf([&] { list->apply(rows, {}); });
        floor += millisecondsOf([&] {
            auto store = Gio::ListStore<CatalogItem>::create();
            std::vector<Glib::RefPtr<CatalogItem>> items;
            items.reserve(rows.size());
            for (const auto& row : rows) {
                items.push_back(CatalogItem::create(row, false));
            }
            store->splice(0, 0, items);
        });
        filter += millisecondsOf([&] {
            model->setDraftFilter("ready");
            model->setDraftFilter("all");
        });
        drafts += millisecondsOf([&] { list->apply(rows, {ReviewWindowKey{"id-repo3", 7}}); });
    }
    std::printf("floor (list store of the same items, one splice): %.2f ms\n", floor / rounds);
    std::printf("applying a reload to the list: %.2f ms, %.2fx the floor\n", apply / rounds, apply / floor);
    std::printf("whole reload through the main loop (requests, 20 partial updates, drawing): %.2f ms\n",
                reload / rounds);
    std::printf("filter on and off (two in-place updates): %.2f ms, %.1fx the floor\n", filter / rounds,
                filter / floor);
    std::printf("one row's mark changed (in place): %.2f ms, %.2fx the floor\n", drafts / rounds, drafts / floor);
    window.hide();
    return 0;
}
