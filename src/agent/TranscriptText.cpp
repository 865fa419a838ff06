#include "agent/TranscriptText.h"

#include "agent/AgentStyle.h"
#include "agent/TranscriptCode.h"
#include "agent/TranscriptColumn.h"
#include "agent/TranscriptImages.h"
#include "agent/TranscriptInline.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptLinks.h"
#include "agent/TranscriptTableView.h"
#include "agent/TranscriptText+Frame.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <gtkmm/separator.h>

#include <algorithm>

namespace quillet {

using transcriptFrame::InViewsFrame;

namespace {

constexpr int kBlockSpacing = 10;
constexpr int kMarkerSpacing = 7;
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
    : Gtk::Box(Gtk::Orientation::VERTICAL, kBlockSpacing)
    , m_files(std::make_shared<const std::vector<std::string>>(std::move(files)))
    , m_onCodeReference(std::move(onCodeReference))
{
    installAgentStyle();
    add_css_class("transcript-text");
    set_hexpand(true);
    auto column = TranscriptColumn::create(kBlockSpacing);
    m_column = column.get();
    set_layout_manager(column);
    m_column->signalSettled().connect([this] { m_revealed.emit(); });
    m_column->setContents({[this](std::size_t page) { return page < m_pageBuilt.size() && m_pageBuilt[page] != 0; },
                           [this](std::size_t page) { buildPage(page); },
                           [this](std::size_t page) { releasePage(page); },
                           [this](std::size_t page) {
                               const std::size_t group = page / kPagesPerGroup;
                               return group < m_groups[0].size() ? m_groups[0][group]->Gtk::Widget::gobj() : nullptr;
                           }});
    // Filled, not START-aligned: GTK allocates an aligned box holding
    // wrapping labels by asking its width for its height, a search that
    // lays every label out at a dozen widths, seconds for a long answer.
    // The blocks are packed at the top either way.
}

double TranscriptText::headingScale(int level)
{
    return std::max(14, 22 - level) / kBodyPoints;
}

bool TranscriptText::draw(Parsed& parsed, std::size_t from, bool inFrame)
{
    // A newer parse replaces the blocks still held back.
    m_held.reset();
    m_read.clear();
    const std::int64_t started = g_get_monotonic_time();
    std::size_t built = 0;
    // A group opened at a high level restyles all the blocks beside it,
    // in this frame's layout: the turn builds nothing after its first
    // block.
    bool lastOfTurn = false;
    const std::size_t count = parsed.size();
    bool columnChanged = false;
    bool held = false;
    for (std::size_t i = std::max(from, parsed.first); i < count; ++i) {
        const std::string_view record = parsed.blocks.record(i - parsed.first);
        const PackedBlocks::Info info = PackedBlocks::infoOf(record);
        if (info.markup == PackedBlocks::Markup::fresh) {
            m_piecesMade += info.pieces;
        }
        if (i < m_shown.size() && m_shown.shown(i) == nullptr) {
            updateKept(i, record, info);
            continue;
        }
        if (i >= m_shown.size() && built > 0
            && (lastOfTurn || (inFrame ? g_get_monotonic_time() - started >= kBuildBudgetUs : built >= kBlocksPerTurn)
                || (opensPage() && nextPageOpensHighGroup()))) {
            // `parsed` moves into the held parse: nothing more is read of it.
            holdBack(parsed, i);
            held = true;
            break;
        }
        std::vector<std::string> markup;
        // Read on the worker when long (see PackedBlocks::readAhead).
        TranscriptBlock block = parsed.blocks.takeBlock(i - parsed.first, static_cast<std::int64_t>(i), &markup);
        bool changed = false;
        if (i < m_shown.size()) {
            std::optional<std::vector<std::string>> pieces;
            if (info.markup == PackedBlocks::Markup::fresh) {
                pieces = std::move(markup);
            }
            if (update(*m_shown.shown(i), block, pieces, changed)) {
                // Only the page of a block whose size may have changed is
                // measured again: a streamed answer changes its last one.
                if (changed) {
                    m_column->childChanged(m_shown.pageOf(i));
                }
                continue;
            }
            if (pieces) {
                markup = std::move(*pieces);
            }
        }
        ++built;
        // A block drawn anew needs its markup even where its text is the old
        // one's (a heading that became a paragraph).
        if (info.markup == PackedBlocks::Markup::none && info.inlineText) {
            markup = pieceMarkup(block.text, *m_files);
            m_piecesMade += markup.size();
        }
        if (i < m_shown.size()) {
            Shown fresh = build(std::move(block), std::move(markup));
            const std::size_t number = m_shown.pageOf(i);
            Gtk::Box& page = *m_pages[number];
            Shown& shown = *m_shown.shown(i);
            page.insert_child_after(*fresh.widget, *shown.widget);
            page.remove(*shown.widget);
            // In place: the block's address stays.
            shown = std::move(fresh);
            m_column->childChanged(number);
        } else {
            const bool opens = opensPage();
            if (opens) {
                lastOfTurn = nextPageOpensHighGroup();
                addPage();
                columnChanged = true;
            }
            m_lastPageBytes += record.size();
            if (m_pageBuilt.back() != 0) {
                auto shown = std::make_unique<Shown>(build(std::move(block), std::move(markup)));
                m_pages.back()->append(*shown->widget);
                m_shown.push(std::move(shown), opens);
            } else if (info.markup != PackedBlocks::Markup::none || !info.inlineText) {
                // Its page is built when it comes near the screen.
                m_shown.push(record, opens);
            } else {
                m_shown.push(PackedBlocks::withMarkup(record, markup, PackedBlocks::Markup::fresh), opens);
            }
            // A page that was there already grows by this block: it is
            // measured again, or it keeps standing in by its old height,
            // and the panel following the answer stops short of its end.
            m_column->childChanged(m_pages.size() - 1);
        }
    }
    while (!held && m_shown.size() > count) {
        const std::size_t page = m_shown.pageOf(m_shown.size() - 1);
        if (const Shown* last = m_shown.shown(m_shown.size() - 1)) {
            m_pages[page]->remove(*last->widget);
        }
        m_shown.popBack();
        if (m_shown.pageCount() == page) {
            removeLastPage();
            // The page before it was closed: blocks added again start a
            // page of their own, as they did.
            m_lastPageBytes = kPageBytes;
            columnChanged = true;
        } else {
            m_column->childChanged(page);
        }
    }
    if (columnChanged) {
        m_column->setChildren(std::vector<Gtk::Widget*>(m_pages.begin(), m_pages.end()));
    }
    return !held;
}

bool TranscriptText::opensPage() const noexcept
{
    return m_shown.lastPageFull() || m_lastPageBytes >= kPageBytes;
}

void TranscriptText::addPage()
{
    m_lastPageBytes = 0;
    // A new group at each level whose last one is full, from the top down.
    std::size_t pagesPerGroup = 1;
    for (std::size_t level = 0; level < kGroupLevels; ++level) {
        pagesPerGroup *= kPagesPerGroup;
    }
    for (std::size_t level = kGroupLevels; level-- > 0; pagesPerGroup /= kPagesPerGroup) {
        if (m_pages.size() % pagesPerGroup != 0) {
            continue;
        }
        auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, kBlockSpacing);
        group->set_layout_manager(TranscriptColumn::groupLayout());
        group->set_hexpand(true);
        if (level + 1 < kGroupLevels) {
            m_groups[level + 1].back()->append(*group);
        } else {
            append(*group);
        }
        // The column shows it once it has a place near the screen.
        gtk_widget_set_child_visible(group->Gtk::Widget::gobj(), FALSE);
        m_groups[level].push_back(group);
    }
    m_pages.push_back(nullptr);
    m_pageBuilt.push_back(0);
    if (m_pages.size() <= kPagesBuiltAtOnce) {
        m_pageBuilt.back() = 1;
        addPageBox(m_pages.size() - 1);
    }
}

void TranscriptText::addPageBox(std::size_t page)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, kBlockSpacing);
    box->set_hexpand(true);
    // The column shows it once it has a place near the screen.
    gtk_widget_set_child_visible(box->Gtk::Widget::gobj(), FALSE);
    // In the order of the pages, after the one before it in its group.
    Gtk::Box& group = *m_groups[0][page / kPagesPerGroup];
    Gtk::Box* before = nullptr;
    for (std::size_t at = page; at-- > page / kPagesPerGroup * kPagesPerGroup && before == nullptr;) {
        before = m_pages[at];
    }
    if (before != nullptr) {
        group.insert_child_after(*box, *before);
    } else {
        group.prepend(*box);
    }
    m_pages[page] = box;
    m_column->setChildWidget(page, box);
}

void TranscriptText::buildPage(std::size_t page)
{
    if (page >= m_pages.size() || m_pageBuilt[page] != 0) {
        return;
    }
    m_pageBuilt[page] = 1;
    addPageBox(page);
    const std::size_t end = m_shown.pageEnd(page);
    const std::string records = m_shown.takeRecords(page);
    std::string_view rest = records;
    for (std::size_t i = m_shown.pageStart(page); i < end; ++i) {
        std::vector<std::string> markup;
        TranscriptBlock block = PackedBlocks::blockOf(m_shown.next(rest), static_cast<std::int64_t>(i), &markup);
        auto shown = std::make_unique<Shown>(build(std::move(block), std::move(markup)));
        m_pages[page]->append(*shown->widget);
        m_shown.setShown(i, std::move(shown));
    }
    m_column->childChanged(page);
}

void TranscriptText::releasePage(std::size_t page)
{
    if (page >= m_pages.size() || m_pageBuilt[page] == 0) {
        return;
    }
    const std::size_t end = m_shown.pageEnd(page);
    for (std::size_t i = m_shown.pageStart(page); i < end; ++i) {
        if (m_shown.shown(i)->markup.size() > kPiecesKeptWhole) {
            // A page with a text of megabytes keeps its widgets, hidden by
            // the column: its pieces already stand in without their text,
            // and packing the megabytes into its record, and reading them
            // back to build it again, cost the main loop a copy of them
            // each way, a tenth of a second and more.
            return;
        }
    }
    m_pageBuilt[page] = 0;
    std::string records;
    for (std::size_t i = m_shown.pageStart(page); i < end; ++i) {
        const Shown& shown = *m_shown.shown(i);
        m_pages[page]->remove(*shown.widget);
        // The markup stays: it is every piece's, shown, held back or
        // waiting for its label.
        const bool markedUp = hasInlineText(shown.block);
        m_shown.append(records,
                       PackedBlocks::recordOf(shown.block, markedUp ? &shown.markup : nullptr,
                                              markedUp ? PackedBlocks::Markup::fresh : PackedBlocks::Markup::none));
    }
    m_shown.setRecords(page, std::move(records));
    Gtk::Box* box = std::exchange(m_pages[page], nullptr);
    m_column->setChildWidget(page, nullptr);
    m_groups[0][page / kPagesPerGroup]->remove(*box);
}

Gtk::Widget* TranscriptText::buildBlock(std::size_t index)
{
    buildPage(m_shown.pageOf(index));
    return m_shown.shown(index)->widget;
}

const TranscriptBlock& TranscriptText::block(std::size_t index) const
{
    if (const Shown* shown = m_shown.shown(index)) {
        return shown->block;
    }
    auto found = m_read.find(index);
    if (found == m_read.end()) {
        found = m_read
                    .emplace(index,
                             PackedBlocks::blockOf(m_shown.record(index), static_cast<std::int64_t>(index), nullptr))
                    .first;
    }
    return found->second;
}

const std::vector<Gtk::Label*>& TranscriptText::blockPieces(std::size_t index) const
{
    static const std::vector<Gtk::Label*> none;
    return built(index) ? m_shown.shown(index)->pieces : none;
}

std::size_t TranscriptText::keptBytes() const noexcept
{
    return m_shown.bytesUsed();
}

void TranscriptText::updateKept(std::size_t index, std::string_view record, const PackedBlocks::Info& info)
{
    const std::string_view packed = m_shown.record(index);
    const PackedBlocks::Info kept = PackedBlocks::infoOf(packed);
    if (kept.block != info.block) {
        m_column->childChanged(m_shown.pageOf(index));
    }
    if (info.markup == PackedBlocks::Markup::fresh || !info.inlineText) {
        m_shown.setRecord(index, record);
    } else if (!kept.inlineText || kept.text != info.text) {
        if (info.markup == PackedBlocks::Markup::spare) {
            m_shown.setRecord(index, record);
        } else {
            const std::vector<std::string> markup = pieceMarkup(std::string(info.text), *m_files);
            m_piecesMade += markup.size();
            m_shown.setRecord(index, PackedBlocks::withMarkup(record, markup, PackedBlocks::Markup::fresh));
        }
    } else if (kept.block != info.block) {
        // The same text in a block of another kind keeps its markup.
        m_shown.setRecord(index, std::string(info.block) + std::string(packed.substr(kept.block.size())));
    }
}

bool TranscriptText::nextPageOpensHighGroup() const noexcept
{
    // The first-level groups' parent holds this many pages; a group opened
    // there or above has siblings holding that many at least.
    constexpr std::size_t highPages = kGroupLevels > 1 ? kPagesPerGroup * kPagesPerGroup : kPagesPerGroup;
    return !m_pages.empty() && m_pages.size() % highPages == 0;
}

void TranscriptText::removeLastPage()
{
    Gtk::Widget* child = m_pages.back();
    m_pages.pop_back();
    m_pageBuilt.pop_back();
    for (std::size_t level = 0; level < kGroupLevels; ++level) {
        auto& groups = m_groups[level];
        Gtk::Box& group = *groups.back();
        if (child != nullptr) {
            group.remove(*child);
        }
        // A group's pages without widgets are not among its children.
        const bool empty = level == 0 ? m_pages.size() % kPagesPerGroup == 0 : group.get_first_child() == nullptr;
        if (!empty) {
            return;
        }
        child = &group;
        groups.pop_back();
    }
    remove(*child);
}

void TranscriptText::holdBack(Parsed& parsed, std::size_t from)
{
    // Kept whole, with the place where drawing stopped.
    m_held = std::make_unique<Parsed>(std::move(parsed));
    m_heldFrom = from;
    if (m_buildTick == 0) {
        m_buildTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            const InViewsFrame inFrame;
            if (!m_held) {
                m_buildTick = 0;
                return false;
            }
            std::unique_ptr<Parsed> held = std::move(m_held);
            // The blocks before these were drawn from this parse already:
            // going over them again each turn would cost the square of an
            // answer's thousands of blocks.
            draw(*held, m_heldFrom, true);
            if (m_held != nullptr) {
                // What is drawn of it is never read again.
                m_held->blocks.releaseBefore(m_heldFrom - m_held->first);
            }
            m_revealed.emit();
            if (m_held) {
                return true;
            }
            m_buildTick = 0;
            return false;
        });
    }
}

bool TranscriptText::activateLink(const std::string& uri)
{
    const auto decision = TranscriptLinks::decide(uri, *m_files, static_cast<bool>(m_onCodeReference));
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

TranscriptText::Shown TranscriptText::build(TranscriptBlock taken, std::vector<std::string> pieces)
{
    Shown shown;
    // Taken, not copied: a streamed paragraph may be megabytes long.
    shown.block = std::move(taken);
    const TranscriptBlock& block = shown.block;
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
        shown.text = Gtk::make_managed<TranscriptPieces>();
        shown.text->set_hexpand(true);
        shown.text->appendPiece(*shown.label);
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
        setInline(shown, std::move(pieces));
    }
    return shown;
}

bool TranscriptText::update(Shown& shown, TranscriptBlock& block, std::optional<std::vector<std::string>>& pieces,
                            bool& changed)
{
    if (shown.block.kind.index() != block.kind.index()) {
        return false;
    }
    const auto& kind = block.kind;
    if (const auto* code = std::get_if<TranscriptBlock::Code>(&kind)) {
        changed = shown.block != block;
        static_cast<TranscriptCode*>(shown.widget)->setCode(block.text, code->language);
    } else if (std::holds_alternative<TranscriptTable>(kind)) {
        if (shown.block.kind != kind) {
            return false;
        }
    } else if (const auto* image = std::get_if<TranscriptBlock::Image>(&kind)) {
        changed = shown.block != block;
        static_cast<TranscriptImage*>(shown.widget)->setSource(image->source, image->alt);
    } else if (shown.label != nullptr) {
        // A heading of another level, or an item with another marker or
        // checkbox, is drawn anew.
        if (shown.block.kind != kind) {
            return false;
        }
        // A streamed answer changes in its last block only: the others keep
        // their markup, which costs a parse each, and are not given new one.
        if (pieces) {
            changed = setInline(shown, std::move(*pieces));
        }
    }
    // Taken, not copied: a streamed paragraph may be megabytes long.
    shown.block = std::move(block);
    return true;
}

Gtk::Widget* TranscriptText::tableView(const TranscriptTable& table)
{
    return Gtk::make_managed<TranscriptTableView>(
        table, [this] { return inlineLabel(); },
        [this](const std::string& markdown) { return TranscriptInline::render(markdown, *m_files); });
}

Gtk::Widget* makeTranscriptText(const std::string& markdown, std::vector<std::string> files,
                                TranscriptText::CodeReferenceAction onCodeReference)
{
    return makeTranscriptText(GrowingText(markdown), std::move(files), std::move(onCodeReference));
}

Gtk::Widget* makeTranscriptText(const GrowingText& markdown, std::vector<std::string> files,
                                TranscriptText::CodeReferenceAction onCodeReference)
{
    auto* view = Gtk::make_managed<TranscriptText>(std::move(files), std::move(onCodeReference));
    view->setText(markdown);
    return view;
}

} // namespace quillet
