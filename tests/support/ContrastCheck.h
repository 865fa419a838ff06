#pragma once

// Contrast of what a window draws, measured as drawn: every visible,
// sensitive label and icon of a widget tree against the background it is
// painted on, in the colours the style sheets give it. A text's colour is
// its style colour times the opacity of the widget and of its ancestors
// (the theme dims by opacity); its background is read from a picture of the
// window: the most common colour under a label, the most common colour just
// around an icon (an icon fills most of its own box). WCAG asks 4.5:1 of
// text and 3:1 of icons. A label's links, and any span its markup colours,
// are drawn in the colours of its layout's foreground attributes: each is
// measured as text against the label's background too.

#include "support/Contrast.h"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/native.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::test {

// The root drawn as it is now, as straight (not premultiplied) colours.
class DrawnPicture {
public:
    static std::optional<DrawnPicture> of(Gtk::Widget& root)
    {
        const int width = root.get_width();
        const int height = root.get_height();
        if (width <= 0 || height <= 0 || root.get_native() == nullptr) {
            return std::nullopt;
        }
        GdkPaintable* paintable = gtk_widget_paintable_new(root.gobj());
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, width, height);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        g_object_unref(paintable);
        if (node == nullptr) {
            return std::nullopt;
        }
        GskRenderer* renderer = gtk_native_get_renderer(root.get_native()->gobj());
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        gsk_render_node_unref(node);
        DrawnPicture picture;
        picture.m_width = gdk_texture_get_width(texture);
        picture.m_height = gdk_texture_get_height(texture);
        picture.m_pixels.resize(static_cast<std::size_t>(picture.m_width) * picture.m_height * 4);
        // GDK_MEMORY_DEFAULT: blue, green, red and alpha bytes, premultiplied.
        gdk_texture_download(texture, picture.m_pixels.data(), static_cast<std::size_t>(picture.m_width) * 4);
        g_object_unref(texture);
        return picture;
    }

    // The most common colour among the pixels of the rectangle, or of the
    // ring `ring` pixels wide just around it when `ring` is positive.
    std::optional<Colour> commonColour(int x, int y, int width, int height, int ring) const
    {
        std::map<std::uint32_t, int> counts;
        const auto count = [&](int px, int py) {
            if (px < 0 || py < 0 || px >= m_width || py >= m_height) {
                return;
            }
            const std::size_t at = (static_cast<std::size_t>(py) * m_width + px) * 4;
            // Only opaque pixels: a window's transparent shadow is no
            // background of its own.
            if (m_pixels[at + 3] != 255) {
                return;
            }
            const std::uint32_t key
                = (std::uint32_t(m_pixels[at + 2]) << 16) | (std::uint32_t(m_pixels[at + 1]) << 8) | m_pixels[at];
            ++counts[key];
        };
        if (ring <= 0) {
            for (int py = y; py < y + height; ++py) {
                for (int px = x; px < x + width; ++px) {
                    count(px, py);
                }
            }
        } else {
            for (int py = y - ring; py < y + height + ring; ++py) {
                for (int px = x - ring; px < x + width + ring; ++px) {
                    if (px < x || px >= x + width || py < y || py >= y + height) {
                        count(px, py);
                    }
                }
            }
        }
        if (counts.empty()) {
            return std::nullopt;
        }
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return Colour{((most->first >> 16) & 0xff) / 255.0, ((most->first >> 8) & 0xff) / 255.0,
                      (most->first & 0xff) / 255.0};
    }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;
};

namespace detail {

// The widget's drawing as its paintable gives it, and the outermost opacity
// node under the wrappers the paintable adds (none when a container or a
// drawing comes first).
struct OpacityNode {
    GskRenderNode* root = nullptr;
    GskRenderNode* opacity = nullptr;
    OpacityNode() = default;
    OpacityNode(const OpacityNode&) = delete;
    OpacityNode& operator=(const OpacityNode&) = delete;
    ~OpacityNode()
    {
        if (root != nullptr) {
            gsk_render_node_unref(root);
        }
    }
};

inline void findOpacityNode(Gtk::Widget& widget, OpacityNode& found)
{
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, std::max(1, widget.get_width()), std::max(1, widget.get_height()));
    found.root = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    for (GskRenderNode* node = found.root; node != nullptr;) {
        switch (gsk_render_node_get_node_type(node)) {
        case GSK_OPACITY_NODE:
            found.opacity = node;
            node = nullptr;
            break;
        case GSK_TRANSFORM_NODE:
            node = gsk_transform_node_get_child(node);
            break;
        case GSK_CLIP_NODE:
            node = gsk_clip_node_get_child(node);
            break;
        case GSK_ROUNDED_CLIP_NODE:
            node = gsk_rounded_clip_node_get_child(node);
            break;
        case GSK_DEBUG_NODE:
            node = gsk_debug_node_get_child(node);
            break;
        default:
            node = nullptr;
            break;
        }
    }
}

} // namespace detail

// The opacity the widget's own drawing is wrapped in (a style sheet's
// `opacity`, the widget's opacity). A widget that draws nothing but one
// child shows that child's opacity node first: a node its child finds as
// its own is not the widget's.
inline double ownOpacity(Gtk::Widget& widget)
{
    detail::OpacityNode own;
    detail::findOpacityNode(widget, own);
    if (own.opacity == nullptr) {
        return 1.0;
    }
    for (auto* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        detail::OpacityNode childs;
        detail::findOpacityNode(*child, childs);
        if (childs.opacity == own.opacity) {
            return 1.0;
        }
    }
    return gsk_opacity_node_get_opacity(own.opacity);
}

// What a check measures: every text and icon, or the links alone (a link
// button's text, a label's coloured spans), for a view whose other texts
// another test answers for.
enum class Measured { everything, links };

struct ContrastShortfall {
    std::string what;
    double ratio = 0;
    double needed = 0;
};

inline std::string describe(const std::vector<ContrastShortfall>& shortfalls)
{
    std::ostringstream text;
    for (const auto& shortfall : shortfalls) {
        text << "\n  " << shortfall.what << ": " << shortfall.ratio << ":1, needs " << shortfall.needed << ":1";
    }
    return text.str();
}

namespace detail {

inline std::string nameOf(Gtk::Widget& widget)
{
    std::string name = G_OBJECT_TYPE_NAME(widget.gobj());
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
        name += " \u201c" + std::string(label->get_text()) + "\u201d";
    } else if (auto* image = dynamic_cast<Gtk::Image*>(&widget)) {
        name += " " + std::string(image->get_icon_name());
    }
    for (const auto& css : widget.get_css_classes()) {
        name += "." + std::string(css);
    }
    return name;
}

// The colours a label's layout draws spans in (its links among them), each
// once.
inline std::vector<Gdk::RGBA> spanColours(Gtk::Label& label)
{
    std::vector<Gdk::RGBA> colours;
    PangoLayout* layout = gtk_label_get_layout(label.gobj());
    PangoAttrList* attributes = layout != nullptr ? pango_layout_get_attributes(layout) : nullptr;
    if (attributes == nullptr) {
        return colours;
    }
    GSList* list = pango_attr_list_get_attributes(attributes);
    for (GSList* item = list; item != nullptr; item = item->next) {
        const auto* attribute = static_cast<PangoAttribute*>(item->data);
        if (attribute->klass->type != PANGO_ATTR_FOREGROUND) {
            continue;
        }
        const PangoColor& c = reinterpret_cast<const PangoAttrColor*>(attribute)->color;
        const Gdk::RGBA colour(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0);
        if (std::find(colours.begin(), colours.end(), colour) == colours.end()) {
            colours.push_back(colour);
        }
    }
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return colours;
}

inline std::string hexOf(const Gdk::RGBA& colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(colour.get_red() * 255)),
                  static_cast<int>(std::lround(colour.get_green() * 255)),
                  static_cast<int>(std::lround(colour.get_blue() * 255)));
    return text;
}

inline bool isLinkButton(Gtk::Widget& widget)
{
    return widget.has_css_class("link") || widget.has_css_class("link-button");
}

inline void collect(Gtk::Widget& root, Gtk::Widget& widget, const DrawnPicture& picture, double inherited,
                    std::vector<ContrastShortfall>& shortfalls, int& checked, double disabledNeeded,
                    Measured measured = Measured::everything, bool inLink = false)
{
    inLink = inLink || isLinkButton(widget);
    // Inactive controls are exempt from WCAG's ratios, unless the caller
    // names a ratio for them.
    if (!widget.get_mapped() || !widget.get_child_visible() || (!widget.is_sensitive() && disabledNeeded <= 0)) {
        return;
    }
    const double opacity = inherited * ownOpacity(widget);
    if (opacity <= 0.0) {
        return;
    }
    auto* label = dynamic_cast<Gtk::Label*>(&widget);
    auto* image = dynamic_cast<Gtk::Image*>(&widget);
    const bool text = label != nullptr && !label->get_text().empty();
    const bool icon = image != nullptr && image->get_storage_type() != Gtk::Image::Type::EMPTY;
    graphene_rect_t bounds;
    if ((text || icon) && gtk_widget_compute_bounds(widget.gobj(), root.gobj(), &bounds) && bounds.size.width >= 1
        && bounds.size.height >= 1) {
        const int x = static_cast<int>(std::floor(bounds.origin.x));
        const int y = static_cast<int>(std::floor(bounds.origin.y));
        const int width = static_cast<int>(std::ceil(bounds.size.width));
        const int height = static_cast<int>(std::ceil(bounds.size.height));
        const auto background = picture.commonColour(x, y, width, height, text ? 0 : 3);
        if (background) {
            const double needed = !widget.is_sensitive() ? disabledNeeded : text ? kTextContrast : kIconContrast;
            const auto measure = [&](const Gdk::RGBA& style, const std::string& what) {
                const double alpha = style.get_alpha() * opacity;
                const Colour drawn{style.get_red() * alpha + background->red * (1 - alpha),
                                   style.get_green() * alpha + background->green * (1 - alpha),
                                   style.get_blue() * alpha + background->blue * (1 - alpha)};
                const double ratio = contrastRatio(drawn, *background);
                ++checked;
                if (ratio < needed) {
                    shortfalls.push_back({what + " at opacity " + std::to_string(opacity) + " on "
                                              + hexOf(Gdk::RGBA(background->red, background->green, background->blue)),
                                          std::round(ratio * 100) / 100, needed});
                }
            };
            if (measured == Measured::everything || inLink) {
                const Gdk::RGBA style = widget.get_style_context()->get_color();
                measure(style, nameOf(widget) + " in " + hexOf(style));
            }
            if (text) {
                for (const auto& colour : spanColours(*label)) {
                    measure(colour, nameOf(widget) + "'s span in " + hexOf(colour));
                }
            }
        }
    }
    for (auto* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
        collect(root, *child, picture, opacity, shortfalls, checked, disabledNeeded, measured, inLink);
    }
}

} // namespace detail

// The labels and icons under `root` that fall short, as drawn now (with
// `Measured::links`, its links alone); `checked` counts those measured.
// `root` must be mapped and drawn. Disabled ones are measured only when
// `disabledNeeded` names the ratio they must reach.
inline std::vector<ContrastShortfall> contrastShortfalls(Gtk::Widget& root, int& checked, double disabledNeeded = 0,
                                                         Measured measured = Measured::everything)
{
    std::vector<ContrastShortfall> shortfalls;
    checked = 0;
    const auto picture = DrawnPicture::of(root);
    if (!picture) {
        shortfalls.push_back({"the picture of " + detail::nameOf(root), 0, 0});
        return shortfalls;
    }
    // The ancestors' opacity reaches the root's drawing too.
    double inherited = 1.0;
    for (auto* parent = root.get_parent(); parent != nullptr; parent = parent->get_parent()) {
        inherited *= ownOpacity(*parent);
    }
    detail::collect(root, root, *picture, inherited, shortfalls, checked, disabledNeeded, measured);
    return shortfalls;
}

} // namespace quillet::test
