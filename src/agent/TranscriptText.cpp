#include "agent/TranscriptText.h"

#include "agent/AgentStyle.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptCode.h"
#include "agent/TranscriptColumn.h"
#include "agent/TranscriptImages.h"
#include "agent/TranscriptInline.h"
#include "agent/TranscriptLabel.h"
#include "agent/TranscriptLinks.h"
#include "agent/TranscriptTableView.h"
#include "window/AccessibleLabel.h"
#include "window/IconImage.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/separator.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace quillet {

namespace {

// Whether the views' own tick callbacks run: what they show is laid out in
// the frame that runs them, while what is shown between frames is laid out
// in the next one.
bool inViewsFrame = false;

struct InViewsFrame {
    InViewsFrame() { inViewsFrame = true; }
    ~InViewsFrame() { inViewsFrame = false; }
    InViewsFrame(const InViewsFrame&) = delete;
    InViewsFrame& operator=(const InViewsFrame&) = delete;
};

// A count of something a frame may spend, filled again for each frame of
// the widget's clock: the one running, or between frames the next one, which
// lays out what is spent before it begins (text streamed in, a new entry)
// with what its own ticks show.
struct FrameBudget {
    gint64 frame = G_MININT64;
    std::size_t left = 0;
    // A view out of any window has no frames; it spends apart, a frame's
    // worth for each frame the windows draw, and neither takes from nor
    // fills again the budget of a window's frame.
    gint64 unclockedFrame = G_MININT64 + 1;
    std::size_t unclockedLeft = 0;

    std::size_t& leftIn(Gtk::Widget& widget, std::size_t perFrame)
    {
        auto clock = widget.get_frame_clock();
        if (!clock) {
            if (unclockedFrame != frame) {
                unclockedFrame = frame;
                unclockedLeft = perFrame;
            }
            return unclockedLeft;
        }
        const gint64 now = clock->get_frame_counter() + (inViewsFrame ? 0 : 1);
        if (now != frame) {
            frame = now;
            left = perFrame;
        }
        return left;
    }
};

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

// Lets go of the context a parse reports to.
struct ParseContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The inline texts of the blocks the worker's last parse of a view gave,
// by position: the next parse makes markup only for those that differ; and
// what of that parse's text was settled. Only the running parse touches it.
struct TranscriptText::ParseMemory {
    std::vector<std::string> texts;
    TranscriptBlock::Settled settled;
    // Whether `texts` are the drawn ones: not after the view drew a text it
    // parsed itself, nor while blocks of a parse are held back.
    bool known = false;
    // Whether the last parse overran and its text is shown as it is: the
    // next marks every block up.
    bool plain = false;
};

// What a parse on a worker thread shares with the view: the view clears
// `view` when it goes, and the worker's result is then dropped.
struct TranscriptText::ParseJob {
    TranscriptText* view;
    // A copy sharing the view's bytes, which the main loop appends past.
    GrowingText text;
    std::shared_ptr<const std::vector<std::string>> files;
    std::shared_ptr<ParseMemory> memory;
    bool all;
    // Whether the text is the last parse's with more at its end.
    bool grown;
    Parsed result;
    // Where the view runs, which gets the result.
    std::unique_ptr<GMainContext, ParseContextUnref> context;
};

namespace {

bool isSyntax(char c)
{
    switch (c) {
    case '*':
    case '_':
    case '~':
    case '`':
    case '[':
    case ']':
    case '!':
    case '<':
    case '>':
    case '|':
    case '\\':
        return true;
    default:
        return false;
    }
}

std::size_t syntaxIn(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isSyntax));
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
    // Filled, not START-aligned: GTK allocates an aligned box holding
    // wrapping labels by asking its width for its height, a search that
    // lays every label out at a dozen widths, seconds for a long answer.
    // The blocks are packed at the top either way.
}

TranscriptText::~TranscriptText()
{
    if (m_parse) {
        m_parse->view = nullptr;
    }
    // When GTK destroyed the widget first, its tick went with it.
    if (m_buildTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_buildTick);
    }
    if (m_revealTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_revealTick);
    }
}

std::pair<std::size_t, std::size_t> TranscriptText::blockPiecesDrawn(std::size_t index) const
{
    const TranscriptPieces* text = m_shown.at(index).text;
    return text != nullptr ? std::pair{text->firstDrawn(), text->endDrawn()} : std::pair<std::size_t, std::size_t>{};
}

bool TranscriptText::revealing() const noexcept
{
    return m_revealTick != 0 || m_held != nullptr;
}

double TranscriptText::headingScale(int level)
{
    return std::max(14, 22 - level) / kBodyPoints;
}

void TranscriptText::setText(const std::string& markdown)
{
    // A streamed answer grows at its end: only what it gained is stored,
    // past the bytes any running parse reads.
    const std::size_t had = m_text.size();
    if (markdown.size() >= had && m_text.view() == std::string_view(markdown).substr(0, had)) {
        GrowingText grown = m_text;
        grown.append(std::string_view(markdown).substr(had));
        takeText(std::move(grown));
    } else {
        takeText(GrowingText(markdown));
    }
}

void TranscriptText::setText(const GrowingText& markdown)
{
    takeText(markdown);
}

void TranscriptText::takeText(GrowingText markdown)
{
    if (markdown == m_text && (!m_shown.empty() || m_parse)) {
        return;
    }
    // Only what a streamed answer gained is counted.
    const std::size_t had = m_text.size();
    m_grew = had > 0 && markdown.size() > had && markdown.extends(m_text);
    if (m_grew) {
        m_syntax += syntaxIn(markdown.view().substr(had));
    } else {
        m_syntax = syntaxIn(markdown.view());
        m_onlyGrew = false;
    }
    m_text = std::move(markdown);
    redraw();
}

void TranscriptText::setFiles(std::vector<std::string> files)
{
    if (files == *m_files) {
        return;
    }
    m_files = std::make_shared<const std::vector<std::string>>(std::move(files));
    // Every inline text is drawn again against the new paths.
    m_filesChanged = true;
    redraw();
}

TranscriptText::Parsed TranscriptText::parse(std::string_view markdown, const std::vector<std::string>& files,
                                             const std::vector<std::string>& drawn, bool all)
{
    Parsed parsed;
    if (markdown.empty()) {
        return parsed;
    }
    TranscriptBlock::Settled settled;
    parsed.blocks = TranscriptBlock::parse(markdown, settled);
    markUp(parsed, files, drawn, all);
    return parsed;
}

void TranscriptText::markUp(Parsed& parsed, const std::vector<std::string>& files,
                            const std::vector<std::string>& drawn, bool all)
{
    parsed.pieces.resize(parsed.blocks.size());
    for (std::size_t i = parsed.first; i < parsed.blocks.size(); ++i) {
        if (hasInlineText(parsed.blocks[i]) && (all || i >= drawn.size() || drawn[i] != parsed.blocks[i].text)) {
            parsed.pieces[i] = pieceMarkup(parsed.blocks[i].text, files);
        }
    }
}

TranscriptText::Parsed TranscriptText::parseOnWorker(const ParseJob& job)
{
    const std::string_view text = job.text.view();
    ParseMemory& memory = *job.memory;
    const TranscriptBlock::Settled kept = memory.settled;
    const bool all = job.all || memory.plain;
    Parsed parsed;
    // The blocks the last parse settled stay as they are drawn, unless the
    // text gained a link reference, which may change links before it.
    const bool tail = job.grown && !all && kept.bytes > 0 && kept.bytes < text.size()
        && text.find("]:", kept.bytes - 1) == std::string_view::npos;
    const std::string_view part = tail ? text.substr(kept.bytes) : text;
    MarkdownProcess::Result result{MarkdownProcess::Outcome::parsed, {}};
    if (memory.plain && job.grown) {
        // A text whose parse overran only grew: its parse would overrun
        // again, and a streamed answer would keep a processor busy with one
        // at each chunk.
        result.outcome = MarkdownProcess::Outcome::overran;
    } else if (!part.empty()) {
        result = MarkdownProcess::parse(part, *job.files, tail ? static_cast<std::int64_t>(kept.blocks) : 0);
    }
    if (result.outcome != MarkdownProcess::Outcome::parsed) {
        // Every character shown, nothing interpreted.
        ParsedMarkdown plain = ParsedMarkdown::plain(text);
        parsed.read = text.size();
        parsed.plain = true;
        parsed.blocks = std::move(plain.blocks);
        for (auto& pieces : plain.pieces) {
            parsed.pieces.emplace_back(std::move(pieces));
        }
        parsed.spare.resize(parsed.blocks.size());
        memory.settled = {};
        memory.plain = true;
        memory.texts.assign(parsed.blocks.size(), std::string());
        return parsed;
    }
    ParsedMarkdown& got = result.parsed;
    TranscriptBlock::Settled settled = got.settled;
    if (tail) {
        parsed.first = kept.blocks;
        parsed.read = part.size();
        parsed.blocks.resize(kept.blocks);
        parsed.blocks.insert(parsed.blocks.end(), std::make_move_iterator(got.blocks.begin()),
                             std::make_move_iterator(got.blocks.end()));
        settled = settled.bytes > 0 ? TranscriptBlock::Settled{kept.bytes + settled.bytes, kept.blocks + settled.blocks}
                                    : kept;
    } else {
        parsed.read = text.size();
        parsed.blocks = std::move(got.blocks);
    }
    memory.settled = settled;
    memory.plain = false;
    parsed.pieces.resize(parsed.blocks.size());
    parsed.spare.resize(parsed.blocks.size());
    auto& texts = memory.texts;
    for (std::size_t i = parsed.first; i < parsed.blocks.size(); ++i) {
        const auto& block = parsed.blocks[i];
        if (!hasInlineText(block)) {
            continue;
        }
        auto& markup = i - parsed.first < got.pieces.size() ? got.pieces[i - parsed.first] : got.pieces.emplace_back();
        if (all || i >= texts.size() || texts[i] != block.text) {
            parsed.pieces[i] = std::move(markup);
        } else {
            parsed.spare[i] = std::move(markup);
        }
    }
    texts.resize(parsed.blocks.size());
    for (std::size_t i = parsed.first; i < texts.size(); ++i) {
        const auto& block = parsed.blocks[i];
        if (!hasInlineText(block)) {
            texts[i].clear();
        } else if (parsed.pieces[i]) {
            texts[i] = block.text;
        }
    }
    return parsed;
}

std::vector<std::string> TranscriptText::pieceMarkup(const std::string& inlineText,
                                                     const std::vector<std::string>& files)
{
    return InlinePieces::markup(inlineText, files);
}

bool TranscriptText::parsedInWorker(const std::string& markdown)
{
    return markdown.size() >= kParsedInWorkerFrom || syntaxIn(markdown) >= kSyntaxParsedInWorkerFrom;
}

std::vector<std::string> TranscriptText::drawnTexts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_shown.size());
    for (const auto& shown : m_shown) {
        texts.push_back(shown.label != nullptr ? shown.block.text : std::string());
    }
    return texts;
}

void TranscriptText::redraw()
{
    if (m_parse) {
        m_parseAgain = true;
        return;
    }
    if (m_text.size() >= kParsedInWorkerFrom || m_syntax >= kSyntaxParsedInWorkerFrom
        || (m_grew && m_text.size() >= kStreamedParsedInWorkerFrom)) {
        startParse();
        return;
    }
    Parsed parsed = parse(m_text, *m_files, drawnTexts(), m_filesChanged);
    m_filesChanged = false;
    m_plain = false;
    if (m_memory) {
        m_memory->known = false;
    }
    draw(parsed);
}

void TranscriptText::startParse()
{
    m_parseAgain = false;
    if (!m_memory) {
        m_memory = std::make_shared<ParseMemory>();
    }
    // What the worker settled last is drawn, and the text only grew since.
    const bool grown = m_onlyGrew && m_memory->known;
    if (!m_memory->known) {
        m_memory->texts = drawnTexts();
        m_memory->settled = {};
        m_memory->known = true;
    }
    m_onlyGrew = true;
    m_parse = std::make_shared<ParseJob>(ParseJob{this, m_text, m_files, m_memory, m_filesChanged, grown, {}, {}});
    m_filesChanged = false;
    m_parse->context.reset(g_main_context_ref_thread_default());
    // The worker reads only the job's own copies; the result is handed back
    // on the view's context, after the worker's writes.
    g_thread_pool_push(parseThread(), new std::shared_ptr<ParseJob>(m_parse), nullptr);
}

GThreadPool* TranscriptText::parseThread()
{
    // One thread, below the main loop's priority, waiting for the Markdown
    // helper: a stream's parses, each of a long answer, or the parses of
    // every answer of a conversation just opened, running in as many
    // processes at once, would take the processors from the main loop
    // while it follows the stream. Never freed: it serves every view until
    // the process ends.
    static GThreadPool* const pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            static thread_local const bool lowered = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10) == 0;
            (void)lowered;
            auto* job = static_cast<std::shared_ptr<ParseJob>*>(data);
            (*job)->result = parseOnWorker(**job);
            // Always through the context's loop: invoking on it directly
            // would run the view here when the main loop is not running.
            GSource* done = g_idle_source_new();
            g_source_set_priority(done, G_PRIORITY_DEFAULT);
            g_source_set_callback(
                done,
                [](gpointer data) -> gboolean {
                    auto& job = *static_cast<std::shared_ptr<ParseJob>*>(data);
                    if (TranscriptText* view = job->view) {
                        view->parseDone(std::move(job->result));
                    }
                    return G_SOURCE_REMOVE;
                },
                job, [](gpointer data) { delete static_cast<std::shared_ptr<ParseJob>*>(data); });
            g_source_attach(done, (*job)->context.get());
            g_source_unref(done);
        },
        nullptr, 1, TRUE, nullptr);
    return pool;
}

void TranscriptText::parseDone(Parsed parsed)
{
    m_parse.reset();
    // Blocks held back are drawn from this parse or, when a newer one comes
    // first, from scratch: the worker's memory is not what is drawn then.
    const std::size_t first = parsed.first;
    m_bytesParsed += parsed.read;
    m_plain = parsed.plain;
    if (m_plain) {
        // Every inline text is marked up anew once a parse is drawn again.
        m_filesChanged = true;
    }
    m_memory->known = draw(parsed, first);
    m_parsed.emit();
    if (m_parseAgain) {
        redraw();
    }
}

bool TranscriptText::draw(Parsed& parsed, std::size_t from, bool inFrame)
{
    // A newer parse replaces the blocks still held back.
    m_held.reset();
    const std::int64_t started = g_get_monotonic_time();
    std::size_t built = 0;
    // A group opened at a high level restyles all the blocks beside it,
    // in this frame's layout: the turn builds nothing after its first
    // block.
    bool lastOfTurn = false;
    auto& blocks = parsed.blocks;
    bool columnChanged = false;
    bool held = false;
    for (std::size_t i = from; i < blocks.size(); ++i) {
        if (parsed.pieces[i]) {
            m_piecesMade += parsed.pieces[i]->size();
        }
        bool changed = false;
        if (i < m_shown.size() && update(m_shown[i], blocks[i], parsed.pieces[i], changed)) {
            // Only the page of a block whose size may have changed is
            // measured again: a streamed answer changes its last one.
            if (changed) {
                m_column->childChanged(i / kBlocksPerPage);
            }
            continue;
        }
        if (i >= m_shown.size() && built > 0
            && (lastOfTurn || (inFrame ? g_get_monotonic_time() - started >= kBuildBudgetUs : built >= kBlocksPerTurn)
                || (i / kBlocksPerPage == m_pages.size() && nextPageOpensHighGroup()))) {
            // `parsed` moves into the held parse: nothing more is read of it.
            holdBack(parsed, i);
            held = true;
            break;
        }
        ++built;
        // A block drawn anew needs its markup even where its text is the old
        // one's (a heading that became a paragraph).
        std::vector<std::string> markup;
        if (parsed.pieces[i]) {
            markup = std::move(*parsed.pieces[i]);
        } else if (i < parsed.spare.size() && parsed.spare[i]) {
            markup = std::move(*parsed.spare[i]);
        } else if (hasInlineText(blocks[i])) {
            markup = pieceMarkup(blocks[i].text, *m_files);
            m_piecesMade += markup.size();
        }
        Shown fresh = build(std::move(blocks[i]), std::move(markup));
        if (i < m_shown.size()) {
            Gtk::Box& page = *m_pages[i / kBlocksPerPage];
            page.insert_child_after(*fresh.widget, *m_shown[i].widget);
            page.remove(*m_shown[i].widget);
            m_shown[i] = std::move(fresh);
            m_column->childChanged(i / kBlocksPerPage);
        } else {
            if (i / kBlocksPerPage == m_pages.size()) {
                lastOfTurn = nextPageOpensHighGroup();
                addPage();
                columnChanged = true;
            }
            m_pages.back()->append(*fresh.widget);
            // A page that was there already grows by this block: it is
            // measured again, or it keeps standing in by its old height,
            // and the panel following the answer stops short of its end.
            m_column->childChanged(m_pages.size() - 1);
            m_shown.push_back(std::move(fresh));
        }
    }
    while (!held && m_shown.size() > blocks.size()) {
        Gtk::Box& page = *m_pages[(m_shown.size() - 1) / kBlocksPerPage];
        page.remove(*m_shown.back().widget);
        m_shown.pop_back();
        if (page.get_first_child() == nullptr) {
            removeLastPage();
            columnChanged = true;
        } else {
            m_column->childChanged(m_pages.size() - 1);
        }
    }
    if (columnChanged) {
        m_column->setChildren(std::vector<Gtk::Widget*>(m_pages.begin(), m_pages.end()));
    }
    return !held;
}

void TranscriptText::addPage()
{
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
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, kBlockSpacing);
    page->set_hexpand(true);
    m_groups[0].back()->append(*page);
    gtk_widget_set_child_visible(page->Gtk::Widget::gobj(), FALSE);
    m_pages.push_back(page);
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
    for (auto& groups : m_groups) {
        Gtk::Box& group = *groups.back();
        group.remove(*child);
        if (group.get_first_child() != nullptr) {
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

Gtk::Label* TranscriptText::inlineLabel(bool selectable)
{
    auto* label = Gtk::make_managed<TranscriptLabel>();
    // Hidden first: it changes nothing of the layout until it is shown.
    label->set_visible(selectable);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_valign(Gtk::Align::START);
    label->set_hexpand(true);
    label->set_halign(Gtk::Align::FILL);
    label->set_selectable(selectable);
    label->signal_activate_link().connect([this](const Glib::ustring& uri) { return activateLink(uri); }, false);
    return label;
}

std::vector<std::vector<InlineRun>> TranscriptText::pieces(std::vector<InlineRun> runs)
{
    return InlinePieces::cut(std::move(runs));
}

bool TranscriptText::setInline(Shown& shown, std::vector<std::string> pieces)
{
    if (pieces.empty()) {
        // No text is one empty piece.
        pieces.emplace_back();
    }
    bool changed = pieces.size() != shown.markup.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i >= shown.pieces.size()) {
            // A piece without its label yet waits for the next frames, and
            // so do those after it.
            if (i > shown.pieces.size() || !takeLabelBudget()) {
                shown.markup.resize(std::max(shown.markup.size(), i + 1));
                shown.markup[i] = std::move(pieces[i]);
                holdPieces();
                continue;
            }
            const bool held = m_revealTick != 0 || !takeRevealBudget(revealCost(pieces[i]));
            addPiece(shown, !held);
            if (held) {
                holdPieces();
            }
        }
        Gtk::Label& label = *shown.pieces[i];
        // A piece held back is given its markup when it is shown: each costs
        // a parse of the markup, and the hundreds of a long answer would all
        // be paid in one turn.
        if (!label.get_visible()) {
            shown.markup[i] = std::move(pieces[i]);
            continue;
        }
        // The earlier pieces of a streamed paragraph keep their markup: their
        // labels are not touched.
        const char* drawn = gtk_label_get_text(label.gobj());
        const bool drawnEmpty = drawn == nullptr || *drawn == '\0';
        if (pieces[i] != shown.markup[i] || drawnEmpty != pieces[i].empty()) {
            label.set_markup(pieces[i]);
            ++m_labelsMarked;
            shown.markup[i] = std::move(pieces[i]);
            changed = true;
        }
    }
    while (shown.markup.size() > pieces.size()) {
        if (shown.pieces.size() == shown.markup.size()) {
            shown.text->remove(*shown.pieces.back());
            shown.pieces.pop_back();
        }
        shown.markup.pop_back();
    }
    return changed;
}

void TranscriptText::addPiece(Shown& shown, bool visible)
{
    // A new piece is styled as the first one.
    auto* piece = inlineLabel(visible);
    auto attributes = shown.label->get_attributes();
    piece->set_attributes(attributes);
    piece->set_css_classes(shown.label->get_css_classes());
    shown.text->append(*piece);
    shown.pieces.push_back(piece);
    if (shown.markup.size() < shown.pieces.size()) {
        shown.markup.emplace_back();
    } else {
        // Waiting, it kept its markup; the label is given it below or when
        // shown.
        shown.markup[shown.pieces.size() - 1].clear();
    }
}

void TranscriptText::holdPieces()
{
    if (m_revealTick == 0) {
        m_revealTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            const InViewsFrame inFrame;
            if (revealStep()) {
                return true;
            }
            m_revealTick = 0;
            return false;
        });
    }
}

bool TranscriptText::takeLabelBudget()
{
    // Shared by every view of the window, as the pieces shown are.
    static FrameBudget budget;
    std::size_t& left = budget.leftIn(*this, kLabelsPerFrame);
    if (left == 0) {
        return false;
    }
    --left;
    return true;
}

std::size_t TranscriptText::revealCost(const std::string& markup)
{
    std::size_t links = 0;
    for (std::size_t at = markup.find("<a "); at != std::string::npos; at = markup.find("<a ", at + 3)) {
        ++links;
    }
    return 1 + links / kLinksPerPiece;
}

bool TranscriptText::takeRevealBudget(std::size_t cost)
{
    // One budget for every view of the window: a conversation opened on
    // many long answers shares the frame.
    static FrameBudget budget;
    std::size_t& left = budget.leftIn(*this, kPiecesPerFrame);
    // A piece dearer than what is left waits for the next frame, unless
    // the frame has shown nothing yet.
    if (left == 0 || (cost > left && left < kPiecesPerFrame)) {
        return false;
    }
    left -= std::min(cost, left);
    return true;
}

bool TranscriptText::revealStep()
{
    std::size_t shownNow = 0;
    bool left = false;
    for (std::size_t index = 0; index < m_shown.size(); ++index) {
        auto& shown = m_shown[index];
        // The labels of pieces waiting for one, hidden until shown below.
        bool waiting = false;
        while (shown.pieces.size() < shown.markup.size()) {
            if (!takeLabelBudget()) {
                waiting = true;
                break;
            }
            std::string markup = std::move(shown.markup[shown.pieces.size()]);
            addPiece(shown, false);
            shown.markup[shown.pieces.size() - 1] = std::move(markup);
        }
        for (std::size_t i = 0; i < shown.pieces.size(); ++i) {
            Gtk::Label* piece = shown.pieces[i];
            if (piece->get_visible()) {
                continue;
            }
            if (!takeRevealBudget(revealCost(shown.markup[i]))) {
                left = true;
                break;
            }
            piece->set_selectable(true);
            piece->set_markup(shown.markup[i]);
            ++m_labelsMarked;
            piece->set_visible(true);
            m_column->childChanged(index / kBlocksPerPage);
            ++shownNow;
        }
        if (left || waiting) {
            left = true;
            break;
        }
    }
    if (shownNow > 0) {
        m_revealed.emit();
    }
    return left;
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
    auto* view = Gtk::make_managed<TranscriptText>(std::move(files), std::move(onCodeReference));
    view->setText(markdown);
    return view;
}

} // namespace quillet
