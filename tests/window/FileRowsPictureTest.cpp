// Pictures of the review window's changed-file list for a reviewer's eye:
// folders (one named narrower than an ellipsis), a moved file, binary and
// too-large files with their second line, viewed files and one changed since
// it was viewed, and rows with a note badge, in the light and the dark theme. Drawn and checked on every run;
// kept where QUILLET_WINDOW_SHOTS names a folder.

#include "ReviewWindowTestSupport.h"

#include "support/WindowPicture.h"
#include "window/FileTreeCell.h"
#include "window/ReviewWindow.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

ReviewSnapshot sampleReview()
{
    ReviewSnapshot snapshot = test::snapshotWith({});
    auto& files = snapshot.diff.files;
    files.push_back(test::changedFile("src/parser/tokens.cpp", 120, 48));
    files.push_back(test::changedFile("src/parser/a_rather_long_file_name_that_needs_ellipsizing.cpp", 3, 0));
    DiffFile moved = test::changedFile("src/size.cpp", 12, 3);
    moved.oldPath = "src/old_size.cpp";
    moved.status = "renamed";
    files.push_back(moved);
    DiffFile image = test::changedFile("assets/logo.png", 0, 0);
    image.binary = true;
    files.push_back(image);
    DiffFile generated = test::changedFile("assets/generated.json", 40210, 39877);
    generated.tooLarge = true;
    files.push_back(generated);
    files.push_back(test::changedFile("README.md", 9, 2));
    files.push_back(test::changedFile("CMakeLists.txt", 1, 1));
    // Names narrower than an ellipsis.
    files.push_back(test::changedFile("f/i", 1, 0));
    return snapshot;
}

TEST(FileRowsPicture, LightAndDark)
{
    const test::PictureFolder folder("QUILLET_WINDOW_SHOTS");
    auto model = test::offlineModel(sampleReview());
    test::markViewed(*model, {"README.md", "src/size.cpp"}, {"src/size.cpp"});

    // Note badges come from the notes of a loaded review; single cells show
    // them beside the list.
    ChangedFileTree tree(
        std::vector<DiffFile>{test::changedFile("src/notes.cpp", 7, 1), test::changedFile("src/viewed.cpp", 2, 2)});

    for (const bool dark : {false, true}) {
        // The window applies the reviewer's appearance choice.
        model->setTheme(dark ? Theme::dark : Theme::light);
        ReviewWindow window(model, QUILLET_TEST_RESOURCE_DIR);
        window.set_default_size(1100, 640);
        window.present();
        // Single rows with badges, in the window's own style.
        Gtk::Window badges;
        Gtk::Box cells(Gtk::Orientation::VERTICAL, 4);
        cells.set_size_request(300, -1);
        FileTreeCell oneNote;
        oneNote.configure(*tree.files.at("src/notes.cpp"), false, false, 1);
        FileTreeCell viewedWithNotes;
        viewedWithNotes.configure(*tree.files.at("src/viewed.cpp"), true, false, 12);
        cells.append(oneNote);
        cells.append(viewedWithNotes);
        badges.set_child(cells);
        badges.present();
        runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0 && badges.get_mapped(); },
                         std::chrono::seconds(10));
        test::waitForFrames(window, 8);
        test::waitForFrames(badges, 4);
        const std::string base = folder.path() + "/file-rows-" + (dark ? "dark" : "light");
        EXPECT_TRUE(test::saveWindowPicture(window, base + "-window.png"));
        EXPECT_TRUE(test::saveWindowPicture(badges, base + "-badges.png"));
    }
    model->setTheme(Theme::system);
    for (const char* part : {"window", "badges"}) {
        test::expectLightAndDarkDrawn(folder.path() + "/file-rows-light-" + part + ".png",
                                      folder.path() + "/file-rows-dark-" + part + ".png");
    }
}

} // namespace
} // namespace quillet
