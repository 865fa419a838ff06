// The review window's own texts reach WCAG AA contrast (4.5:1, 3:1 for
// large text) on what is drawn behind them, in the light and the dark
// appearance: every label shown, measured in a picture of the window drawn
// three times larger, so that glyph stems cover whole pixels and show the
// text's colour as drawn (its opacity included).

#include "ReviewWindowTestSupport.h"

#include "support/Contrast.h"
#include "support/RowNames.h"
#include "support/WindowPicture.h"
#include "window/ReviewWindow.h"

#include <gtkmm/label.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Sizes the picture and also converts a label's box from window coordinates to picture pixels;
// both must use the same factor.
constexpr int kScale = 3;

// The files give the list different rows to draw: a nested file with changes, a renamed one with
// its old path, a binary one without line counts and one at the top level.
ReviewSnapshot review()
{
    ReviewSnapshot snapshot = test::snapshotWith({});
    auto& files = snapshot.diff.files;
    files.push_back(test::changedFile("src/parser/tokens.cpp", 120, 48));
    DiffFile moved = test::changedFile("src/size.cpp", 12, 3);
    moved.oldPath = "src/old_size.cpp";
    moved.status = "renamed";
    files.push_back(moved);
    DiffFile image = test::changedFile("assets/logo.png", 0, 0);
    image.binary = true;
    files.push_back(image);
    files.push_back(test::changedFile("README.md", 9, 2));
    return snapshot;
}

// The window drawn `kScale` times larger: blue, green, red and alpha bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    test::Colour at(int x, int y) const
    {
        const std::size_t i
            = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {pixels[i + 2] / 255.0, pixels[i + 1] / 255.0, pixels[i] / 255.0};
    }
};

// Records the window's drawing as render nodes and has the window's own renderer turn them into a
// texture, so the window must already be on screen with a size. Answers nothing when no node was
// recorded.
std::optional<Picture> drawLarger(Gtk::Widget& window)
{
    const int width = window.get_width();
    const int height = window.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(window.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // The paintable scales its drawing to the size asked for: a window 1100 wide gives a picture
    // 3300 pixels wide.
    gdk_paintable_snapshot(paintable, snapshot, width * kScale, height * kScale);
    // Frees the snapshot as well, so there is no unref for it; the node returned is ours to
    // release.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (node == nullptr) {
        return std::nullopt;
    }
    // Borrowed from the window, therefore not released here.
    GskRenderer* renderer = gtk_native_get_renderer(window.get_native()->gobj());
    graphene_rect_t bounds
        = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width * kScale), static_cast<float>(height * kScale));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    Picture picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
    // The row length is exactly width times four bytes, without padding; measure() computes its
    // pixel positions on that basis.
    gdk_texture_download(texture, picture.pixels.data(), static_cast<std::size_t>(picture.width) * 4);
    g_object_unref(texture);
    return picture;
}

// A widget that fails the test ends the walk for its whole subtree, so labels inside an inactive
// or hidden container are left out too.
void collectLabels(Gtk::Widget& widget, std::vector<Gtk::Label*>& labels)
{
    // Inactive controls are exempt from the ratio.
    if (!widget.get_mapped() || !widget.get_child_visible() || !widget.is_sensitive()) {
        return;
    }
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
        // Without text or without a size there are no glyph pixels to measure.
        if (!label->get_text().empty() && label->get_width() > 0 && label->get_height() > 0) {
            labels.push_back(label);
        }
    }
    for (Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        collectLabels(*child, labels);
    }
}

struct Measured {
    std::string text;
    double ratio = 0;
    double needed = 0;
};

// The label's background is the colour most of its box shows; its text's
// colour the one that differs most from it.
Measured measure(Gtk::Label& label, Gtk::Widget& window, const Picture& picture)
{
    graphene_rect_t box;
    // Starts with ratio 0 against the limit for normal text, so each early return below is
    // reported as too low by the test and does not pass silently.
    Measured measured{label.get_text(), 0, test::kTextContrast};
    if (!gtk_widget_compute_bounds(GTK_WIDGET(label.gobj()), GTK_WIDGET(window.gobj()), &box)) {
        return measured;
    }
    // The box is relative to the window; it is scaled and then cut to the picture, so the loops
    // stay inside the pixel buffer. A box from 10.5 with width 40 covers columns 31 up to, but not
    // including, 151.
    const int x0 = std::max(0, static_cast<int>(box.origin.x * kScale));
    const int y0 = std::max(0, static_cast<int>(box.origin.y * kScale));
    const int x1 = std::min(picture.width, static_cast<int>((box.origin.x + box.size.width) * kScale));
    const int y1 = std::min(picture.height, static_cast<int>((box.origin.y + box.size.height) * kScale));
    std::map<std::uint32_t, int> counts;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t i
                = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x))
                * 4;
            // Packs a pixel into one key with blue lowest, then green, then red; alpha is dropped.
            // The lambda below unpacks it in the same order.
            ++counts[picture.pixels[i] | (picture.pixels[i + 1] << 8) | (picture.pixels[i + 2] << 16)];
        }
    }
    if (counts.empty()) {
        return measured;
    }
    // The starting key is in the map, so looking up counts[common] inserts nothing during the
    // loop. On equal counts the lower key stays.
    std::uint32_t common = counts.begin()->first;
    for (const auto& [key, count] : counts) {
        if (count > counts[common]) {
            common = key;
        }
    }
    const auto colour = [](std::uint32_t key) {
        return test::Colour{((key >> 16) & 0xff) / 255.0, ((key >> 8) & 0xff) / 255.0, (key & 0xff) / 255.0};
    };
    const test::Colour background = colour(common);
    // Blended pixels at glyph edges lie between text and background, so the largest ratio comes
    // from the solid stems. A label that shows one colour alone gets 1 and fails.
    for (const auto& [key, count] : counts) {
        measured.ratio = std::max(measured.ratio, test::contrastRatio(colour(key), background));
    }
    // Large text: 24 px, or 18.66 px bold; the window's texts are smaller.
    const auto* font = pango_layout_get_font_description(gtk_label_get_layout(label.gobj()));
    // The size is in Pango units and the integer division drops fractions, so 17.5 counts as 17.
    // Without a font description the stricter limit stays.
    if (font != nullptr && pango_font_description_get_size(font) / PANGO_SCALE >= 18) {
        measured.needed = test::kLargeTextContrast;
    }
    return measured;
}

class ReviewTextContrast : public testing::TestWithParam<bool> {};

TEST_P(ReviewTextContrast, EveryLabelReachesWcagAA)
{
    const bool dark = GetParam();
    auto model = test::offlineModel(review());
    test::markViewed(*model, {"README.md", "src/size.cpp"}, {"src/size.cpp"});
    model->setTheme(dark ? Theme::dark : Theme::light);
    ReviewWindow window(model, QUILLET_TEST_RESOURCE_DIR);
    window.set_default_size(1100, 640);
    window.present();
    // Labels have no size to measure and the window no complete drawing before this.
    test::waitUntilDrawn(window, 8);

    const auto picture = drawLarger(window);
    ASSERT_TRUE(picture.has_value()) << "the window drew nothing";
    std::vector<Gtk::Label*> labels;
    collectLabels(window, labels);
    // Without a lower bound, a walk that found no labels would pass the loop below.
    EXPECT_GT(labels.size(), 5u);
    // Gathers the labels that are too low, so that one run names them all instead of stopping at
    // the first.
    std::ostringstream low;
    for (Gtk::Label* label : labels) {
        const Measured measured = measure(*label, window, *picture);
        if (measured.ratio < measured.needed) {
            low << "\n  \"" << measured.text << "\": " << measured.ratio << " of " << measured.needed;
        }
    }
    EXPECT_TRUE(low.str().empty()) << (dark ? "dark" : "light") << " texts under WCAG AA:" << low.str();
    model->setTheme(Theme::system);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ReviewTextContrast, testing::Values(false, true),
                         test::flagRowNames("Dark", "Light"));

} // namespace
} // namespace quillet
