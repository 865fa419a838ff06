// The texts a Markdown view is given and their parses: on the main loop
// for short texts, in the Markdown helper, waited for on a worker thread,
// for the others.

#include "agent/InlinePieces.h"
#include "agent/MarkdownProcess.h"
#include "agent/TranscriptColumn.h"
#include "agent/TranscriptText.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace quillet {

// Lets go of the context a parse reports to.
struct ParseContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The inline texts of the blocks the worker's last parse of a view gave,
// by position: the next parse makes markup only for those that differ; and
// what of that parse's text was settled. Only the running parse touches it.
struct TranscriptText::ParseMemory {
    Texts texts;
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
    // The text as it is, drawn while the parse runs (see
    // kPlainFirstAfter): made on the plain thread once asked.
    std::optional<TranscriptBlock> plainBlock;
    std::vector<std::string> plainMarkup;
    // On the main loop: whether it was asked for, made, and the wait over.
    bool plainAsked = false;
    bool plainMade = false;
    bool waited = false;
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

// Hands a job back to its view on the view's context, then lets it go.
template <typename Job>
void handBack(std::shared_ptr<Job>* job, GMainContext* context, GSourceFunc done)
{
    // Always through the context's loop: invoking on it directly would run
    // the view here when the main loop is not running.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, done, job, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

TranscriptText::~TranscriptText()
{
    m_plainFirstWait.disconnect();
    m_takingDown.disconnect();
    if (m_parse) {
        m_parse->view = nullptr;
    }
    if (gobj() != nullptr) {
        m_column->setContents({});
    }
    // When GTK destroyed the widget first, its tick went with it.
    if (m_buildTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_buildTick);
    }
    if (m_revealTick != 0 && gobj() != nullptr) {
        remove_tick_callback(m_revealTick);
    }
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
        // A text this long is parsed on the worker whatever its syntax: a
        // comment of megabytes is not read through on the main loop for it.
        m_syntax = markdown.size() >= kParsedInWorkerFrom ? 0 : syntaxIn(markdown.view());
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
                                             const Texts& drawn, bool all)
{
    Parsed parsed;
    if (markdown.empty()) {
        return parsed;
    }
    TranscriptBlock::Settled settled;
    const auto blocks = TranscriptBlock::parse(markdown, settled);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        if (hasInlineText(block) && (all || i >= drawn.size() || drawn.at(i) != block.text)) {
            const std::vector<std::string> markup = pieceMarkup(block.text, files);
            parsed.blocks.append(block, &markup, PackedBlocks::Markup::fresh);
        } else {
            parsed.blocks.append(block, nullptr, PackedBlocks::Markup::none);
        }
    }
    return parsed;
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
        parsed.read = text.size();
        parsed.plain = true;
        parsed.blocks = std::move(ParsedMarkdown::plain(text).blocks);
        memory.settled = {};
        memory.plain = true;
        memory.texts = {};
        memory.texts.resize(parsed.blocks.size());
        return parsed;
    }
    ParsedMarkdown& got = result.parsed;
    TranscriptBlock::Settled settled = got.settled;
    parsed.blocks = std::move(got.blocks);
    if (tail) {
        parsed.first = kept.blocks;
        parsed.read = part.size();
        settled = settled.bytes > 0 ? TranscriptBlock::Settled{kept.bytes + settled.bytes, kept.blocks + settled.blocks}
                                    : kept;
    } else {
        parsed.read = text.size();
    }
    memory.settled = settled;
    memory.plain = false;
    // The helper made every block's markup: it is spare where the text is
    // the one drawn at its place.
    auto& texts = memory.texts;
    for (std::size_t i = parsed.first; i < parsed.size(); ++i) {
        const PackedBlocks::Info info = parsed.blocks.info(i - parsed.first);
        if (info.inlineText && !all && i < texts.size() && texts.at(i) == info.text) {
            parsed.blocks.setMarkup(i - parsed.first, PackedBlocks::Markup::spare);
        }
    }
    texts.resize(parsed.first);
    texts.reserve(parsed.size());
    for (std::size_t i = parsed.first; i < parsed.size(); ++i) {
        const PackedBlocks::Info info = parsed.blocks.info(i - parsed.first);
        texts.push(info.inlineText ? info.text : std::string_view());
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

TranscriptText::Texts TranscriptText::drawnTexts() const
{
    Texts texts;
    texts.reserve(m_shown.size());
    m_shown.forEach([&](std::size_t, const Shown* shown, std::string_view record) {
        if (shown != nullptr) {
            texts.push(hasInlineText(shown->block) ? std::string_view(shown->block.text) : std::string_view());
        } else {
            const PackedBlocks::Info info = PackedBlocks::infoOf(record);
            texts.push(info.inlineText ? info.text : std::string_view());
        }
    });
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
    m_parse
        = std::make_shared<ParseJob>(ParseJob{this, m_text, m_files, m_memory, m_filesChanged, grown, {}, {}, {}, {}});
    m_filesChanged = false;
    m_parse->context.reset(g_main_context_ref_thread_default());
    // Only a view that shows nothing: one showing blocks (a streamed answer
    // that grew) never turns them into plain text.
    if (m_shown.empty() && !m_text.empty()) {
        m_plainFirstWait = Glib::signal_timeout().connect(
            [this] {
                m_parse->waited = true;
                makePlainFirst();
                drawPlainFirst();
                return false;
            },
            static_cast<unsigned>(kPlainFirstAfter.count()));
        // A long text's parse outlasts the wait: its plain text is made
        // meanwhile, ready when the wait is over.
        if (m_text.size() >= kPlainMadeAtOnceFrom) {
            makePlainFirst();
        }
    }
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
            (*job)->result.blocks.readAhead(kPagesBuiltAtOnce * kBlocksPerPage);
            handBack(job, (*job)->context.get(), [](gpointer data) -> gboolean {
                auto& job = *static_cast<std::shared_ptr<ParseJob>*>(data);
                if (TranscriptText* view = job->view) {
                    view->parseDone(std::move(job->result));
                }
                return G_SOURCE_REMOVE;
            });
        },
        nullptr, 1, TRUE, nullptr);
    return pool;
}

GThreadPool* TranscriptText::plainThread()
{
    // Beside the parse thread, which waits for the helper: at the main
    // loop's priority, as the plain text is what is shown. Never freed, as
    // the parse thread.
    static GThreadPool* const pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            auto* job = static_cast<std::shared_ptr<ParseJob>*>(data);
            ParseJob& parse = **job;
            // The block and its markup as the view builds them: the main
            // loop takes them without a copy, where copying the megabytes of
            // a long text into fresh memory would cost it a frame or more.
            parse.plainMarkup = InlinePieces::plainMarkup(parse.text.view());
            parse.plainBlock = TranscriptBlock{0, TranscriptBlock::Paragraph{}, std::string(parse.text.view())};
            handBack(job, parse.context.get(), [](gpointer data) -> gboolean {
                auto& job = *static_cast<std::shared_ptr<ParseJob>*>(data);
                job->plainMade = true;
                if (TranscriptText* view = job->view; view != nullptr && view->m_parse == job) {
                    view->drawPlainFirst();
                }
                return G_SOURCE_REMOVE;
            });
        },
        nullptr, 1, TRUE, nullptr);
    return pool;
}

void TranscriptText::makePlainFirst()
{
    if (m_parse && !m_parse->plainAsked && m_shown.empty()) {
        m_parse->plainAsked = true;
        g_thread_pool_push(plainThread(), new std::shared_ptr<ParseJob>(m_parse), nullptr);
    }
}

void TranscriptText::drawPlainFirst()
{
    // Once the wait is over and the plain text made, if the parse still
    // runs (the job is the view's) and nothing was drawn meanwhile.
    ParseJob& job = *m_parse;
    if (!job.plainMade || !job.waited || !m_shown.empty() || !job.plainBlock) {
        return;
    }
    m_plainFirst = true;
    m_held.reset();
    m_read.clear();
    m_piecesMade += job.plainMarkup.size();
    addPage();
    // The first page is built at once: the block has its widgets.
    auto shown = std::make_unique<Shown>(build(std::move(*job.plainBlock), std::move(job.plainMarkup)));
    job.plainBlock.reset();
    m_pages.back()->append(*shown->widget);
    m_shown.push(std::move(shown));
    m_column->childChanged(0);
    m_column->setChildren(std::vector<Gtk::Widget*>(m_pages.begin(), m_pages.end()));
    m_parsed.emit();
}

void TranscriptText::parseDone(Parsed parsed)
{
    m_plainFirstWait.disconnect();
    if (m_plainFirst && takeDownPlainFirst(parsed)) {
        return;
    }
    m_parse.reset();
    const bool shownPlain = m_plainFirst;
    m_plainFirst = false;
    // Blocks held back are drawn from this parse or, when a newer one comes
    // first, from scratch: the worker's memory is not what is drawn then.
    const std::size_t first = parsed.first;
    m_bytesParsed += parsed.read;
    m_plain = parsed.plain;
    if (m_plain) {
        // Every inline text is marked up anew once a parse is drawn again.
        m_filesChanged = true;
    }
    if (shownPlain && m_plain && m_held == nullptr && m_shown.size() == parsed.size()) {
        // Its parse overran: the plain text drawn meanwhile is the same.
        m_memory->known = true;
    } else {
        if (shownPlain) {
            // The plain text goes as a whole, and the parse is drawn as a
            // first text is, its pieces shown over the next frames: updated
            // in place, the pieces near the screen would all take their
            // markup in this turn.
            Parsed none;
            draw(none);
        }
        m_memory->known = draw(parsed, first);
    }
    m_parsed.emit();
    if (m_parseAgain) {
        redraw();
    }
}

bool TranscriptText::takeDownPlainFirst(Parsed& parsed)
{
    Shown* plain = m_shown.size() == 1 ? m_shown.shown(0) : nullptr;
    if (plain == nullptr || plain->text == nullptr || plain->pieces.size() <= kPiecesTakenDownAtOnce) {
        return false;
    }
    if (parsed.plain && m_held == nullptr && parsed.size() == 1) {
        // The parse overran: the plain text drawn stays as it is.
        return false;
    }
    // The parse stays the running one meanwhile: a text given now is parsed
    // after it, as while it ran.
    m_afterPlain = std::make_unique<Parsed>(std::move(parsed));
    // No more labels are made for it.
    plain->markup.resize(plain->pieces.size());
    m_takingDown = Glib::signal_idle().connect([this] {
        Shown& shown = *m_shown.shown(0);
        const std::int64_t started = g_get_monotonic_time();
        std::size_t taken = 0;
        do {
            shown.text->removeLastPiece();
            shown.pieces.pop_back();
            shown.markup.pop_back();
            ++taken;
        } while (shown.pieces.size() > kPiecesTakenDownAtOnce && taken < kPiecesTakenDownAtOnce
                 && g_get_monotonic_time() - started < kTakeDownBudgetUs);
        m_column->childChanged(0);
        if (shown.pieces.size() > kPiecesTakenDownAtOnce) {
            return true;
        }
        const std::unique_ptr<Parsed> parsed = std::move(m_afterPlain);
        parseDone(std::move(*parsed));
        return false;
    });
    return true;
}

} // namespace quillet
