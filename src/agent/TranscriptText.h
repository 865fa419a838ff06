#pragma once

#include "agent/GrowingText.h"
#include "agent/InlinePieces.h"
#include "agent/KeptSlots.h"
#include "agent/PackedBlocks.h"
#include "agent/TranscriptBlocks.h"
#include "agent/TranscriptInline.h"
#include "review/CodeReference.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet {

class TranscriptColumn;
class TranscriptPieces;

// The application's Markdown view: agent answers and reasoning in the agent
// panel, thread, draft and note bodies in the inspector. The text is
// flattened into blocks, each drawn by one widget; a new text reuses the
// widget of every block that keeps its kind, so streamed answers grow in
// place and code blocks keep "Copied" and images their state. Only the
// pages of blocks near what the scroller shows have widgets (see
// kBlocksPerPage); the others are kept as their blocks and markup, packed
// (see PackedBlocks). Every link
// click goes through `activateLink`. A long text given at once shows its
// pieces over a few frames (see kPiecesPerFrame).
class TranscriptText : public Gtk::Box {
public:
    using CodeReferenceAction = std::function<void(const CodeReference&)>;

    // `files`: the review's changed paths, against which file references
    // resolve. Without `onCodeReference`, code links do nothing.
    explicit TranscriptText(std::vector<std::string> files = {}, CodeReferenceAction onCodeReference = {});
    ~TranscriptText() override;

    TranscriptText(const TranscriptText&) = delete;
    TranscriptText& operator=(const TranscriptText&) = delete;

    void setText(const std::string& markdown);
    // A text shared with its model (a streamed answer): kept without a copy,
    // and one that grew from the last is not compared again.
    void setText(const GrowingText& markdown);
    // Draws the text again when the paths differ.
    void setFiles(std::vector<std::string> files);
    std::string_view text() const noexcept { return m_text.view(); }

    // What a click on `uri` does: a code link to a changed file calls back
    // into the review, an https address with a host opens in the default
    // browser, anything else is dropped. Always handled.
    bool activateLink(const std::string& uri);

    // The drawn blocks and their widgets, in order; a block whose page is
    // far from what the scroller shows has none. The block of such a page
    // is read from its packed record, and stays until the next drawing.
    std::size_t blockCount() const noexcept { return m_shown.size(); }
    const TranscriptBlock& block(std::size_t index) const;
    Gtk::Widget* blockWidget(std::size_t index) const { return built(index) ? m_shown.shown(index)->widget : nullptr; }
    // The widget of a block, its page built now when it has none (for
    // tests); the page goes again once the column finds it far.
    Gtk::Widget* buildBlock(std::size_t index);
    // The inline text label of a block, if it has one; the first of them
    // when a long text is drawn in pieces.
    Gtk::Label* blockLabel(std::size_t index) const { return built(index) ? m_shown.shown(index)->label : nullptr; }
    // The labels drawing a block's inline text, in order (see kPieceLength);
    // the last pieces of a long text may wait for theirs (see
    // kLabelsPerFrame).
    const std::vector<Gtk::Label*>& blockPieces(std::size_t index) const;
    // For tests: the pieces of a block's inline text that its last drawing
    // drew, [first, end): only those near what the scroller shows are.
    std::pair<std::size_t, std::size_t> blockPiecesDrawn(std::size_t index) const;
    // For tests: the text each piece of a block's inline text shows, or
    // shows once near the screen (see kPiecesKeptWhole).
    std::vector<std::string> blockPieceTexts(std::size_t index) const;
    // For tests: the bytes the blocks without widgets take, packed.
    std::size_t keptBytes() const noexcept;

    // A long inline text is drawn as consecutive labels of about this many
    // bytes, split at a space or line break: a label lays out and measures
    // its whole text on every change, so one label of a streamed answer
    // that grows to hundreds of kilobytes would stall the window for
    // seconds (and overflow its width), while pieces leave every label but
    // the last one untouched.
    static constexpr std::size_t kPieceLength = InlinePieces::kLength;
    // Pieces are shown at most this many a frame, by all the views
    // together; the others are held back, hidden, for the next frames:
    // each costs a text layout, and the hundreds of a conversation opened
    // on long answers would stall the window in a single frame. Pieces
    // streamed in while some are held back wait their turn, so the text
    // stays in order.
    static constexpr std::size_t kPiecesPerFrame = 4;
    // A piece counts once, and once more for each this many links in it:
    // GTK styles, lays out and tracks each link of a label as a node of its
    // own, so a piece of an answer that names files on every line costs the
    // frame several of plain text.
    static constexpr std::size_t kLinksPerPiece = 16;
    // Labels for pieces are made at most this many a frame, by all the views
    // together, shown or held back: a label costs GTK tens of microseconds
    // to make, and a long answer given at once has hundreds of pieces. The
    // pieces after wait without one.
    static constexpr std::size_t kLabelsPerFrame = 64;
    // In a text of more pieces than this (the plain text of an answer of
    // megabytes is thousands), only the pieces near what the scroller shows
    // hold their text; the others stand in by their height, measured or
    // estimated: a label keeps its text's layout, hundreds of kilobytes for
    // a piece, gigabytes for the whole text.
    static constexpr std::size_t kPiecesKeptWhole = 64;
    // What showing a piece of this markup takes of a frame's budget.
    static std::size_t revealCost(const std::string& markup);
    // New blocks are built at most this many when a text is given, the
    // others in the next frames for at most kBuildBudgetUs each (one block
    // at least): each is a widget or a few, and an answer of thousands of
    // short blocks given at once would build them all in one turn. A text
    // of fewer blocks is drawn at once, as its caller expects. The frames
    // take a time rather than a count: what a block costs varies widely
    // with its kind and with the machine's load.
    static constexpr std::size_t kBlocksPerTurn = 100;
    static constexpr std::int64_t kBuildBudgetUs = 10000;
    // The blocks are kept in pages of this many, each a box while it has
    // widgets (an empty box costs GTK kilobytes, a page of short items kept
    // packed a few hundred bytes), and the pages in a column that lays out
    // only those near what the scroller shows (see TranscriptColumn): GTK
    // walks every child of a box on each
    // frame, to draw it, to allocate it and to tell assistive technologies
    // where a new child went, so thousands of blocks in one box would cost
    // every frame the whole answer.
    static constexpr std::size_t kBlocksPerPage = 32;
    // A page also ends once its blocks' records come to this many bytes: a
    // page the scroller shows is measured whole in one frame, and 32
    // paragraphs of prose at the inspector's width took 50 ms.
    static constexpr std::size_t kPageBytes = 4096;
    // The pages of blocks have widgets only near what the scroller shows
    // (see TranscriptColumn::Contents): a block's widgets cost kilobytes,
    // and an answer of a megabyte of list items is a quarter of a million
    // blocks. The first pages are built as they are drawn, which a short
    // text shows at once.
    static constexpr std::size_t kPagesBuiltAtOnce = 4;
    // The pages are kept in groups of this many, and the groups in groups
    // of this many again, level by level, under the column: a child added
    // to a widget makes GTK restyle its siblings and everything they hold
    // (their place among them may match a style), so a page added among
    // the thousand of a long answer would restyle them all. Small groups
    // over several levels keep the restyle of a new page or first-level
    // group to a few thousand blocks; a group opened at a higher level
    // still walks all the blocks of its parent, so it is opened at the
    // start of a turn that builds nothing after it (see draw).
    static constexpr std::size_t kPagesPerGroup = 8;
    static constexpr std::size_t kGroupLevels = 4;
    // Whether pieces or blocks are held back.
    bool revealing() const noexcept;
    // The layout of the blocks, which lays out only those near what the
    // scroller shows.
    TranscriptColumn& column() const noexcept { return *m_column; }
    // Emitted after held-back pieces were shown.
    sigc::signal<void()>& signalRevealed() noexcept { return m_revealed; }

    // A text from this size on, or with this many characters of inline or
    // table syntax (where cmark spends its time: a few kilobytes of nested
    // emphasis cost it milliseconds), is parsed in the Markdown helper
    // process (see MarkdownProcess), waited for on a worker thread, and
    // drawn when the parse is done (as plain text meanwhile, when it takes
    // long: see kPlainFirstAfter); a text whose parse overruns is shown as
    // plain text. Some shapes cost cmark the square of their length without
    // any of that syntax (list markers nested in one line, table rows
    // without a separator): 64 KiB of them a tenth of a second, 16 KiB a
    // few milliseconds, so a longer text is never parsed on the main loop.
    // A text that changes meanwhile (a streamed answer) is parsed again
    // once the running parse ends, so at most one runs for a view. Only the
    // main loop parses in this process, so no parse ever waits for another.
    static constexpr std::size_t kParsedInWorkerFrom = 16 * 1024;
    static constexpr std::size_t kSyntaxParsedInWorkerFrom = 2048;
    // A streamed answer is parsed again at each chunk: from this size on
    // it is parsed in the helper, where a text parsed on the main loop
    // every few frames would cost it milliseconds each. There a text that
    // only grew is parsed from its last blocks that can still change (see
    // TranscriptBlock::Settled), the others kept.
    static constexpr std::size_t kStreamedParsedInWorkerFrom = 4 * 1024;
    static bool parsedInWorker(const std::string& markdown);
    // A text given to a view that shows nothing yet, whose parse has not
    // come back after this long, is drawn as plain text meanwhile (made on
    // a thread of its own), and formatted when its parse arrives: a hostile
    // text waits out the helper's budget, a long one the markup of its
    // blocks, seconds at 10 MB. A text that parses in time is drawn once,
    // formatted; a view showing blocks (a streamed answer that grew) keeps
    // them until the parse is done.
    static constexpr std::chrono::milliseconds kPlainFirstAfter{250};
    // A text from this size on has its plain text made as its parse
    // starts, not once the wait is over: making it takes a good part of a
    // second at 10 MB, and its parse always outlasts the wait.
    static constexpr std::size_t kPlainMadeAtOnceFrom = 4 * 1024 * 1024;
    // The plain text drawn while a parse ran goes as the parse is drawn;
    // when it has more piece labels than this, they are taken down first,
    // from its end, on idle turns of the main loop, at most this many and
    // for at most kTakeDownBudgetUs a turn: a label costs GTK tens of
    // microseconds to take down, and the thousands made for 10 MB of plain
    // text taken down in one turn stalled the window for a tenth of a
    // second and more. The start of the plain text stays shown meanwhile.
    static constexpr std::size_t kPiecesTakenDownAtOnce = 256;
    static constexpr std::int64_t kTakeDownBudgetUs = 5000;
    // Whether the text is drawn as plain text while its parse runs (see
    // kPlainFirstAfter).
    bool plainFirst() const noexcept { return m_plainFirst; }
    // Whether a parse runs on a worker thread for this view.
    bool parsing() const noexcept { return m_parse != nullptr; }
    // Whether the text is shown as it is, nothing interpreted: its parse
    // overran (see MarkdownProcess).
    bool plain() const noexcept { return m_plain; }
    // Emitted when a parse made on a worker thread was drawn.
    sigc::signal<void()>& signalParsed() noexcept { return m_parsed; }

    // `runs` cut into pieces of at most about kPieceLength bytes of text.
    static std::vector<std::vector<InlineRun>> pieces(std::vector<InlineRun> runs);

    // For tests: how many pieces had their markup made for this view (on
    // the worker or here), and how many labels were given markup.
    std::size_t piecesMadeCount() const noexcept { return m_piecesMade; }
    std::size_t labelsMarkedCount() const noexcept { return m_labelsMarked; }
    // For tests: how many bytes of text the parses on the worker read.
    std::size_t bytesParsedCount() const noexcept { return m_bytesParsed; }

    // Heading sizes: 22 − level points on a 13-point body, at least 14.
    static double headingScale(int level);

private:
    struct Shown {
        TranscriptBlock block;
        Gtk::Widget* widget = nullptr;
        // The first label of `pieces`, inside `text`.
        Gtk::Label* label = nullptr;
        TranscriptPieces* text = nullptr;
        std::vector<Gtk::Label*> pieces;
        // What each piece shows; a piece held back is given it when shown.
        // The pieces past `pieces` wait for their labels.
        std::vector<std::string> markup;
    };

    // Texts by position in one buffer: one a block of an answer of millions.
    class Texts {
    public:
        std::size_t size() const noexcept { return m_ends.size(); }
        std::string_view at(std::size_t index) const
        {
            const std::size_t start = index == 0 ? 0 : m_ends[index - 1];
            return std::string_view(m_bytes).substr(start, m_ends[index] - start);
        }
        void push(std::string_view text)
        {
            m_bytes += text;
            m_ends.push_back(m_bytes.size());
        }
        // Room for `count` texts, taken at once rather than by doubling.
        void reserve(std::size_t count) { m_ends.reserve(count); }
        // Drops the texts from `count` on, or adds empty ones up to it.
        void resize(std::size_t count)
        {
            while (m_ends.size() < count) {
                push({});
            }
            if (count < m_ends.size()) {
                m_ends.resize(count);
                m_bytes.resize(count == 0 ? 0 : m_ends.back());
            }
        }

    private:
        std::string m_bytes;
        std::vector<std::size_t> m_ends;
    };

    // The blocks of a text from `first` on, packed, each with the markup of
    // its pieces: fresh where its text is not `drawn`'s at its place (all
    // of them when `all`), spare where it is (made where the text was
    // parsed, for a block drawn anew all the same), or none where the
    // drawn markup stays. The blocks before `first` are the drawn ones.
    struct Parsed {
        PackedBlocks blocks;
        std::size_t first = 0;
        // The bytes of the text parsed for it.
        std::size_t read = 0;
        // Whether the text is shown as it is, its parse having overrun.
        bool plain = false;

        std::size_t size() const noexcept { return first + blocks.size(); }
    };
    static Parsed parse(std::string_view markdown, const std::vector<std::string>& files, const Texts& drawn, bool all);
    // The markup of each piece of an inline text.
    static std::vector<std::string> pieceMarkup(const std::string& inlineText, const std::vector<std::string>& files);
    struct ParseJob;
    struct ParseMemory;
    // The parse of a job, on the worker thread.
    static Parsed parseOnWorker(const ParseJob& job);
    // The thread running the parses of every view.
    static GThreadPool* parseThread();
    // The thread making the plain text drawn while a parse runs.
    static GThreadPool* plainThread();

    void takeText(GrowingText markdown);
    void redraw();
    void startParse();
    void parseDone(Parsed parsed);
    // Keeps `parsed` until the plain text's labels are taken down (see
    // kPiecesTakenDownAtOnce); false when there are few enough to go at
    // once.
    bool takeDownPlainFirst(Parsed& parsed);
    // Makes the plain text of the running parse's text on the plain
    // thread, to draw while the parse runs.
    void makePlainFirst();
    // Draws it, once made and the wait over, if nothing is drawn.
    void drawPlainFirst();
    // Draws the blocks of `parsed` from `from` on; those before are drawn.
    // False when some are held back for the next frames. `inFrame`: a
    // frame's turn, which builds for kBuildBudgetUs rather than
    // kBlocksPerTurn blocks.
    bool draw(Parsed& parsed, std::size_t from = 0, bool inFrame = false);
    // Whether the next block added starts a page: the last is full by its
    // count or its bytes.
    bool opensPage() const noexcept;
    // A new last page, in the last groups or new ones, with no box unless
    // it is one of the first.
    void addPage();
    // The box of a page about to be built, in its place in its group.
    void addPageBox(std::size_t page);
    // Whether the next page opens a group above the first level beside
    // others, whose restyle costs all the blocks of its parent.
    bool nextPageOpensHighGroup() const noexcept;
    // Removes the last page, which is empty, and the groups it empties.
    void removeLastPage();
    // Keeps the blocks of `parsed` from `from` on for the next frame.
    void holdBack(Parsed& parsed, std::size_t from);
    // The texts of the drawn blocks, by position.
    Texts drawnTexts() const;
    bool built(std::size_t index) const { return m_shown.shown(index) != nullptr; }
    Shown build(TranscriptBlock block, std::vector<std::string> pieces);
    // Gives a block without widgets the record of a new parse, with its
    // markup when its inline text changed.
    void updateKept(std::size_t index, std::string_view record, const PackedBlocks::Info& info);
    // Makes the widgets of a page's blocks, or lets them go.
    void buildPage(std::size_t page);
    void releasePage(std::size_t page);
    // Updates `shown` in place, taking `block` when it does; false when the
    // block needs a new widget. `changed`: whether its size may have.
    bool update(Shown& shown, TranscriptBlock& block, std::optional<std::vector<std::string>>& pieces, bool& changed);
    // A label held back (not `selectable`) is hidden, and made selectable
    // when shown: selecting costs a label a few event controllers, and the
    // hundreds held back of a conversation opened on long answers would
    // cost tens of milliseconds in one turn.
    Gtk::Label* inlineLabel(bool selectable = true);
    // Gives each piece its markup; true when some piece changed.
    bool setInline(Shown& shown, std::vector<std::string> pieces);
    Gtk::Widget* tableView(const TranscriptTable& table);
    // Whether one more piece, of this cost, may be shown in this frame.
    bool takeRevealBudget(std::size_t cost);
    // Whether one more label may be made for a piece in this frame.
    bool takeLabelBudget();
    // Appends the label of the next piece of `shown`, styled as its first.
    void addPiece(Shown& shown, bool visible);
    // Shows held-back pieces, and makes the labels of waiting ones, over
    // the next frames.
    void holdPieces();
    // Shows held-back pieces while the frame's budget lasts; false when
    // none is left.
    bool revealStep();
    // Shows the held-back pieces of one block, and gives its pieces their
    // text or takes it as they come near or go far (see kPiecesKeptWhole);
    // true when some are left for the next frames.
    bool revealPieces(Shown& shown, std::size_t index, std::size_t& shownNow);

    TranscriptColumn* m_column = nullptr;
    // The box of each page with widgets, nullptr for the others.
    std::vector<Gtk::Box*> m_pages;
    // Whether each page has the widgets of its blocks.
    std::vector<char> m_pageBuilt;
    // The groups of each level, from the groups of pages up.
    std::array<std::vector<Gtk::Box*>, kGroupLevels> m_groups;
    // Shared with the parses on the worker, which read it as it was.
    std::shared_ptr<const std::vector<std::string>> m_files;
    CodeReferenceAction m_onCodeReference;
    // Shared with the model that streams it and with the parses on the
    // worker, which read it as it was when they began.
    GrowingText m_text;
    // Whether the last text given was the one before with more at its end.
    bool m_grew = false;
    // Whether the text only grew since the last parse on the worker began.
    bool m_onlyGrew = false;
    // The characters of inline or table syntax in `m_text` (see
    // kSyntaxParsedInWorkerFrom), counted as it grows.
    std::size_t m_syntax = 0;
    // What the worker keeps between the parses of this view; it knows what
    // is drawn only after a parse of its own was drawn whole.
    std::shared_ptr<ParseMemory> m_memory;
    // The drawn blocks: a Shown for those of pages with widgets, a packed
    // record (a few bytes for a short list item, where a Shown costs a
    // couple of hundred) for the others.
    KeptSlots<Shown, kBlocksPerPage> m_shown;
    // The bytes of the records of the last page's blocks, counted as they
    // were added (see kPageBytes).
    std::size_t m_lastPageBytes = 0;
    // The blocks read from records for `block`, until the next drawing.
    mutable std::unordered_map<std::size_t, TranscriptBlock> m_read;
    // The tick showing held-back pieces, 0 when none is held back.
    guint m_revealTick = 0;
    sigc::signal<void()> m_revealed;
    // The parse running on a worker thread; it finds the view through this
    // job, which the view leaves when it goes.
    std::shared_ptr<ParseJob> m_parse;
    // The text or the paths changed while a parse ran.
    bool m_parseAgain = false;
    // The paths changed since the inline runs were made.
    bool m_filesChanged = false;
    bool m_plain = false;
    sigc::signal<void()> m_parsed;
    // Waits kPlainFirstAfter for the running parse.
    sigc::connection m_plainFirstWait;
    // The parse to draw once the plain text's labels are taken down, and
    // the idle handler taking them down.
    std::unique_ptr<Parsed> m_afterPlain;
    sigc::connection m_takingDown;
    bool m_plainFirst = false;
    std::size_t m_piecesMade = 0;
    std::size_t m_labelsMarked = 0;
    std::size_t m_bytesParsed = 0;
    // The parse whose last blocks wait to be built, and the tick building
    // them.
    std::unique_ptr<Parsed> m_held;
    std::size_t m_heldFrom = 0;
    guint m_buildTick = 0;
};

// A Markdown view of `markdown`, for a body in the inspector. The inspector
// passes the review's changed paths and the review's code-reference opener
// where it has them.
Gtk::Widget* makeTranscriptText(const std::string& markdown, std::vector<std::string> files = {},
                                TranscriptText::CodeReferenceAction onCodeReference = {});
// The same for a text the view shares with its model, not copied.
Gtk::Widget* makeTranscriptText(const GrowingText& markdown, std::vector<std::string> files = {},
                                TranscriptText::CodeReferenceAction onCodeReference = {});

} // namespace quillet
