#include "agent/TranscriptText.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptCode.h"
#include "agent/TranscriptImages.h"
#include "agent/TranscriptInline.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptLinks.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <algorithm>

namespace quillet {

namespace {

constexpr int kBlockSpacing = 10;
constexpr int kMarkerSpacing = 7;
constexpr int kCellMinimumWidth = 90;
// About 240 pixels of text in a cell.
constexpr int kCellMaximumChars = 30;
constexpr double kBodyPoints = 13.0;

Gtk::Label* dimText(const std::string& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class("dim-label");
    label->set_valign(Gtk::Align::START);
    return label;
}

} // namespace

TranscriptText::TranscriptText(std::vector<std::string> files, CodeReferenceAction onCodeReference)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kBlockSpacing), m_files(std::move(files)),
      m_onCodeReference(std::move(onCodeReference))
{
    installAgentStyle();
    add_css_class("transcript-text");
    set_hexpand(true);
    // Filled, not START-aligned: GTK allocates an aligned box holding
    // wrapping labels by asking its width for its height, a search that
    // lays every label out at a dozen widths, seconds for a long answer.
    // The blocks are packed at the top either way.
}

TranscriptText::~TranscriptText()
{
    // When GTK destroyed the widget first, its tick went with it.
    if (m_revealTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_revealTick);
    }
}

double TranscriptText::headingScale(int level)
{
    return std::max(14, 22 - level) / kBodyPoints;
}

void TranscriptText::setText(const std::string& markdown)
{
    if (markdown == m_text && !m_shown.empty()) {
        return;
    }
    m_text = markdown;
    redraw();
}

void TranscriptText::setFiles(std::vector<std::string> files)
{
    if (files == m_files) {
        return;
    }
    m_files = std::move(files);
    // Every inline text is drawn again against the new paths.
    for (auto& shown : m_shown) {
        std::fill(shown.markup.begin(), shown.markup.end(), std::string());
    }
    redraw();
}

void TranscriptText::redraw()
{
    const auto blocks = TranscriptBlock::parse(m_text);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i < m_shown.size() && update(m_shown[i], blocks[i])) {
            continue;
        }
        Shown fresh = build(blocks[i]);
        if (i < m_shown.size()) {
            insert_child_after(*fresh.widget, *m_shown[i].widget);
            remove(*m_shown[i].widget);
            m_shown[i] = std::move(fresh);
        } else {
            append(*fresh.widget);
            m_shown.push_back(std::move(fresh));
        }
    }
    while (m_shown.size() > blocks.size()) {
        remove(*m_shown.back().widget);
        m_shown.pop_back();
    }
}

bool TranscriptText::activateLink(const std::string& uri)
{
    const auto decision = TranscriptLinks::decide(uri, m_files, static_cast<bool>(m_onCodeReference));
    switch (decision.action) {
    case TranscriptLinks::Action::codeReference:
        m_onCodeReference(*decision.reference);
        break;
    case TranscriptLinks::Action::browser:
        TranscriptLinks::openInBrowser()(uri);
        break;
    case TranscriptLinks::Action::ignore:
        break;
    }
    return true;
}

Gtk::Label* TranscriptText::inlineLabel()
{
    auto* label = Gtk::make_managed<TranscriptLabel>();
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_valign(Gtk::Align::START);
    label->set_hexpand(true);
    label->set_halign(Gtk::Align::FILL);
    label->set_selectable(true);
    label->signal_activate_link().connect([this](const Glib::ustring& uri) { return activateLink(uri); }, false);
    return label;
}

std::vector<std::vector<InlineRun>> TranscriptText::pieces(std::vector<InlineRun> runs)
{
    std::vector<std::vector<InlineRun>> out(1);
    std::size_t length = 0;
    for (auto& run : runs) {
        while (length + run.text.size() > kPieceLength) {
            // The last space or line break that keeps the piece short; a run
            // that has none there starts the next piece, or is cut at its
            // first one when it starts a piece itself, or stays whole.
            std::size_t cut = length < kPieceLength ? run.text.find_last_of(" \n", kPieceLength - length - 1)
                                                    : std::string::npos;
            if (cut == std::string::npos || cut == 0) {
                if (length > 0) {
                    out.emplace_back();
                    length = 0;
                    continue;
                }
                cut = run.text.find_first_of(" \n", 1);
                if (cut == std::string::npos) {
                    break;
                }
            }
            InlineRun head = run;
            head.text = run.text.substr(0, cut + (run.text[cut] == ' ' ? 1 : 0));
            // The piece's end breaks the line already.
            run.text.erase(0, cut + 1);
            out.back().push_back(std::move(head));
            out.emplace_back();
            length = 0;
        }
        length += run.text.size();
        if (!run.text.empty()) {
            out.back().push_back(std::move(run));
        }
    }
    return out;
}

void TranscriptText::setInline(Shown& shown, const std::string& text)
{
    const auto parts = pieces(TranscriptInline::runs(text, m_files));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == shown.pieces.size()) {
            // A new piece is styled as the first one.
            auto* piece = inlineLabel();
            auto attributes = shown.label->get_attributes();
            piece->set_attributes(attributes);
            piece->set_css_classes(shown.label->get_css_classes());
            if (m_revealTick != 0 || !takeRevealBudget()) {
                piece->set_visible(false);
                if (m_revealTick == 0) {
                    m_revealTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
                        if (revealStep()) {
                            return true;
                        }
                        m_revealTick = 0;
                        return false;
                    });
                }
            }
            shown.text->append(*piece);
            shown.pieces.push_back(piece);
            shown.markup.emplace_back();
        }
        // Built only from escaped text (see TranscriptInline).
        std::string markup = TranscriptInline::markup(parts[i]);
        Gtk::Label& label = *shown.pieces[i];
        if (markup != shown.markup[i] || label.get_text().empty() != markup.empty()) {
            label.set_markup(markup);
            shown.markup[i] = std::move(markup);
        }
    }
    while (shown.pieces.size() > parts.size()) {
        shown.text->remove(*shown.pieces.back());
        shown.pieces.pop_back();
        shown.markup.pop_back();
    }
}

bool TranscriptText::takeRevealBudget()
{
    // One budget for every view of the window: a conversation opened on
    // many long answers shares the frame.
    static gint64 frame = G_MININT64;
    static std::size_t left = 0;
    auto clock = get_frame_clock();
    const gint64 now = clock ? clock->get_frame_counter() : -1;
    if (now != frame) {
        frame = now;
        left = kPiecesPerFrame;
    }
    if (left == 0) {
        return false;
    }
    --left;
    return true;
}

bool TranscriptText::revealStep()
{
    std::size_t shownNow = 0;
    bool left = false;
    for (auto& shown : m_shown) {
        for (auto* piece : shown.pieces) {
            if (piece->get_visible()) {
                continue;
            }
            if (!takeRevealBudget()) {
                left = true;
                break;
            }
            piece->set_visible(true);
            ++shownNow;
        }
        if (left) {
            break;
        }
    }
    if (shownNow > 0) {
        m_revealed.emit();
    }
    return left;
}

TranscriptText::Shown TranscriptText::build(const TranscriptBlock& block)
{
    Shown shown;
    shown.block = block;
    const auto& kind = block.kind;
    if (const auto* code = std::get_if<TranscriptBlock::Code>(&kind)) {
        shown.widget = Gtk::make_managed<TranscriptCode>(block.text, code->language);
    } else if (const auto* table = std::get_if<TranscriptTable>(&kind)) {
        shown.widget = tableView(*table);
    } else if (const auto* image = std::get_if<TranscriptBlock::Image>(&kind)) {
        shown.widget = Gtk::make_managed<TranscriptImage>(image->source, image->alt);
    } else if (std::holds_alternative<TranscriptBlock::Separator>(kind)) {
        shown.widget = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    } else {
        shown.label = inlineLabel();
        shown.pieces = {shown.label};
        shown.markup = {std::string()};
        shown.text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        shown.text->set_hexpand(true);
        shown.text->append(*shown.label);
        shown.widget = shown.text;
        if (const auto* heading = std::get_if<TranscriptBlock::Heading>(&kind)) {
            setWeightAndScale(*shown.label, Pango::Weight::SEMIBOLD, headingScale(heading->level));
        } else if (std::holds_alternative<TranscriptBlock::Quote>(kind)) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
            bar->add_css_class("transcript-quote-bar");
            shown.label->add_css_class("dim-label");
            row->append(*bar);
            row->append(*shown.text);
            shown.widget = row;
        } else if (const auto* list = std::get_if<TranscriptBlock::List>(&kind)) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, kMarkerSpacing);
            row->append(*dimText(list->marker));
            row->append(*shown.text);
            shown.widget = row;
        } else if (const auto* task = std::get_if<TranscriptBlock::TaskItem>(&kind)) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, kMarkerSpacing);
            auto* box = iconImage(task->checked ? "checkbox-checked-symbolic" : "checkbox-symbolic");
            box->add_css_class("dim-label");
            box->set_valign(Gtk::Align::START);
            setAccessibleLabel(*box, task->checked ? "Completed task" : "Incomplete task");
            row->append(*box);
            row->append(*shown.text);
            shown.widget = row;
        }
        setInline(shown, block.text);
    }
    return shown;
}

bool TranscriptText::update(Shown& shown, const TranscriptBlock& block)
{
    if (shown.block.kind.index() != block.kind.index()) {
        return false;
    }
    const auto& kind = block.kind;
    if (const auto* code = std::get_if<TranscriptBlock::Code>(&kind)) {
        static_cast<TranscriptCode*>(shown.widget)->setCode(block.text, code->language);
    } else if (std::holds_alternative<TranscriptTable>(kind)) {
        if (shown.block.kind != kind) {
            return false;
        }
    } else if (const auto* image = std::get_if<TranscriptBlock::Image>(&kind)) {
        static_cast<TranscriptImage*>(shown.widget)->setSource(image->source, image->alt);
    } else if (shown.label != nullptr) {
        // A heading of another level, or an item with another marker or
        // checkbox, is drawn anew.
        if (shown.block.kind != kind) {
            return false;
        }
        setInline(shown, block.text);
    }
    shown.block = block;
    return true;
}

Gtk::Widget* TranscriptText::tableView(const TranscriptTable& table)
{
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_halign(Gtk::Align::START);
    setAccessibleLabel(*grid, "Markdown table");
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
            const auto alignment = c < table.alignments.size() ? table.alignments[c] : TranscriptTable::Alignment::left;
            auto* label = inlineLabel();
            label->set_hexpand(false);
            label->set_max_width_chars(kCellMaximumChars);
            label->set_xalign(alignment == TranscriptTable::Alignment::left     ? 0.0f
                              : alignment == TranscriptTable::Alignment::center ? 0.5f
                                                                                : 1.0f);
            label->set_justify(alignment == TranscriptTable::Alignment::left     ? Gtk::Justification::LEFT
                               : alignment == TranscriptTable::Alignment::center ? Gtk::Justification::CENTER
                                                                                 : Gtk::Justification::RIGHT);
            label->set_markup(TranscriptInline::render(table.rows[r][c], m_files));
            if (r == 0) {
                setWeightAndScale(*label, Pango::Weight::SEMIBOLD, 1.0);
            }
            auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
            cell->add_css_class("transcript-table-cell");
            if (r == 0) {
                cell->add_css_class("transcript-table-head");
            } else if (r % 2 == 0) {
                cell->add_css_class("transcript-table-zebra");
            }
            cell->set_size_request(kCellMinimumWidth, -1);
            cell->append(*label);
            grid->attach(*cell, static_cast<int>(c), static_cast<int>(r));
        }
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
    scroller->set_propagate_natural_height(true);
    scroller->set_hexpand(true);
    scroller->set_child(*grid);
    return scroller;
}

Gtk::Widget* makeTranscriptText(const std::string& markdown, std::vector<std::string> files,
                                TranscriptText::CodeReferenceAction onCodeReference)
{
    auto* view = Gtk::make_managed<TranscriptText>(std::move(files), std::move(onCodeReference));
    view->setText(markdown);
    return view;
}

} // namespace quillet
