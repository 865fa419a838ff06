#include "agent/TranscriptBlocks.h"

#include "agent/CmarkDocument.h"
#include "core/UnicodeText.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace quillet {

namespace {

std::string_view typeName(cmark_node* node)
{
    const char* name = cmark_node_get_type_string(node);
    return name ? name : "";
}

// The node written back as Markdown. The renderer ends its output with a
// line break, which belongs to no inline node.
std::string serialise(cmark_node* node)
{
    char* rendered = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    std::string text = rendered ? rendered : "";
    std::free(rendered);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The characters an inline container shows, without markup. The walk
// keeps no stack of its own: image descriptions may nest as deep as the
// text is long.
void appendPlainText(cmark_node* container, std::string& out)
{
    cmark_node* node = cmark_node_first_child(container);
    while (node != nullptr) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            out += cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += '\n';
            break;
        default:
            if (cmark_node* child = cmark_node_first_child(node)) {
                node = child;
                continue;
            }
        }
        // The next node in document order that is not inside this one.
        while (node != nullptr && cmark_node_next(node) == nullptr) {
            node = cmark_node_parent(node);
            if (node == container) {
                node = nullptr;
            }
        }
        if (node != nullptr) {
            node = cmark_node_next(node);
        }
    }
}

bool isInlineContainer(cmark_node* node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
        return true;
    default:
        return typeName(node) == "strikethrough";
    }
}

// Emphasis, links and images nested deeper than this are taken apart.
// Written back as Markdown, each inline node costs cmark a walk up to its
// block, so nesting as deep as a text allows (tens of thousands of levels
// in a comment) would cost the square of the depth; past a few levels the
// styles look the same anyway (emphasis inside emphasis is emphasis).
constexpr int kInlineDepth = 32;

// Replaces every inline container nested more than kInlineDepth deep by its
// children, which keep their text and their own markup.
void flattenDeepInlines(cmark_node* root)
{
    int depth = 0;
    // The next node in document order that is not inside `node`.
    const auto after = [&](cmark_node* node) -> cmark_node* {
        while (node != root && cmark_node_next(node) == nullptr) {
            node = cmark_node_parent(node);
            if (node != root && isInlineContainer(node)) {
                --depth;
            }
        }
        return node == root ? nullptr : cmark_node_next(node);
    };
    cmark_node* node = cmark_node_first_child(root);
    while (node != nullptr) {
        const bool container = isInlineContainer(node);
        if (container && depth >= kInlineDepth) {
            cmark_node* first = cmark_node_first_child(node);
            bool moved = true;
            while (cmark_node* child = cmark_node_first_child(node)) {
                if (!cmark_node_insert_before(node, child)) {
                    moved = false;
                    break;
                }
            }
            if (moved) {
                cmark_node* gone = node;
                node = first != nullptr ? first : after(node);
                cmark_node_free(gone);
                continue;
            }
        }
        if (cmark_node* child = cmark_node_first_child(node)) {
            if (container) {
                ++depth;
            }
            node = child;
            continue;
        }
        node = after(node);
    }
}

std::string trimmed(const std::string& text)
{
    return std::string(unicode::trimWhitespaceAndNewlines(text));
}

class Flattener {
public:
    explicit Flattener(std::int64_t firstID) : m_firstID(firstID) {}

    std::vector<TranscriptBlock> blocks;

    // Block quotes and lists nest as deep as the text is long (two bytes a
    // level), so the walk keeps its own stack instead of recursing.
    void walk(cmark_node* root)
    {
        m_pending.push_back({root, Role::plain});
        while (!m_pending.empty()) {
            const Pending next = m_pending.back();
            m_pending.pop_back();
            visit(next);
        }
    }

private:
    // What a paragraph is drawn as: by itself, as a quote's, or as the lead
    // paragraph of a list item (with the item's kind).
    enum class Role { plain, quote, item };
    struct Pending {
        cmark_node* node;
        Role role;
        // For an item's lead paragraph: its kind, in m_itemKinds.
        std::size_t itemKind = 0;
    };

    void visit(const Pending& pending)
    {
        cmark_node* node = pending.node;
        const std::string_view type = typeName(node);
        if (type == "table") {
            table(node);
            return;
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            inlines(node, TranscriptBlock::Heading{cmark_node_get_heading_level(node)});
            break;
        case CMARK_NODE_CODE_BLOCK: {
            std::string code = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
            if (!code.empty() && code.back() == '\n') {
                code.pop_back();
            }
            const char* info = cmark_node_get_fence_info(node);
            // The language is the info string's first word.
            std::string language = info ? info : "";
            language = language.substr(0, language.find_first_of(" \t"));
            append(TranscriptBlock::Code{language}, std::move(code));
            break;
        }
        case CMARK_NODE_PARAGRAPH:
            switch (pending.role) {
            case Role::quote:
                inlines(node, TranscriptBlock::Quote{});
                break;
            case Role::item:
                inlines(node, m_itemKinds[pending.itemKind]);
                break;
            case Role::plain:
                inlines(node, TranscriptBlock::Paragraph{});
                break;
            }
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            pushChildren(node, Role::quote);
            break;
        case CMARK_NODE_LIST:
            list(node);
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            append(TranscriptBlock::Separator{}, {});
            break;
        case CMARK_NODE_HTML_BLOCK:
            break;
        default:
            pushChildren(node, Role::plain);
        }
    }

    // Queues the children of `node` to be visited next, in document order.
    void pushChildren(cmark_node* node, Role role)
    {
        const std::size_t from = m_pending.size();
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            m_pending.push_back({child, role});
        }
        std::reverse(m_pending.begin() + static_cast<std::ptrdiff_t>(from), m_pending.end());
    }

    void append(TranscriptBlock::Kind kind, std::string text)
    {
        blocks.push_back(
            TranscriptBlock{m_firstID + static_cast<std::int64_t>(blocks.size()), std::move(kind), std::move(text)});
    }

    void table(cmark_node* node)
    {
        TranscriptTable table;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            std::vector<std::string> cells;
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                std::string text;
                for (cmark_node* child = cmark_node_first_child(cell); child; child = cmark_node_next(child)) {
                    text += serialise(child);
                }
                cells.push_back(trimmed(text));
            }
            table.rows.push_back(std::move(cells));
        }
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        for (uint16_t column = 0; column < columns; ++column) {
            const uint8_t a = alignments ? alignments[column] : 0;
            table.alignments.push_back(a == 'c'       ? TranscriptTable::Alignment::center
                                           : a == 'r' ? TranscriptTable::Alignment::right
                                                      : TranscriptTable::Alignment::left);
        }
        append(std::move(table), {});
    }

    void list(cmark_node* node)
    {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        const int start = cmark_node_get_list_start(node);
        int position = 0;
        const std::size_t from = m_pending.size();
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++position) {
            if (cmark_node_get_type(item) != CMARK_NODE_ITEM) {
                continue;
            }
            TranscriptBlock::Kind kind;
            if (typeName(item) == "tasklist") {
                kind = TranscriptBlock::TaskItem{cmark_gfm_extensions_get_tasklist_item_checked(item)};
            } else if (ordered) {
                kind = TranscriptBlock::List{std::to_string(start + position) + "."};
            } else {
                kind = TranscriptBlock::List{"•"};
            }
            cmark_node* first = cmark_node_first_child(item);
            for (cmark_node* child = first; child; child = cmark_node_next(child)) {
                if (child == first && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                    m_itemKinds.push_back(kind);
                    m_pending.push_back({child, Role::item, m_itemKinds.size() - 1});
                } else {
                    m_pending.push_back({child, Role::plain});
                }
            }
        }
        std::reverse(m_pending.begin() + static_cast<std::ptrdiff_t>(from), m_pending.end());
    }

    void inlines(cmark_node* node, const TranscriptBlock::Kind& kind)
    {
        std::string buffer;
        std::vector<cmark_node*> pending;
        const auto pushChildren = [&](cmark_node* parent) {
            const std::size_t from = pending.size();
            for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
                pending.push_back(child);
            }
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(from), pending.end());
        };
        pushChildren(node);
        while (!pending.empty()) {
            cmark_node* next = pending.back();
            pending.pop_back();
            if (visitInline(next, kind, buffer)) {
                pushChildren(next);
            }
        }
        flush(kind, buffer);
    }

    // The emptiness test is made before trimming: a buffer of only line
    // breaks still gives a block, with empty text.
    void flush(const TranscriptBlock::Kind& kind, std::string& buffer)
    {
        if (buffer.empty()) {
            return;
        }
        append(kind, trimmed(buffer));
        buffer.clear();
    }

    // Adds what `node` shows to `buffer` or as a block of its own; true
    // when its children are to be visited instead.
    bool visitInline(cmark_node* node, const TranscriptBlock::Kind& kind, std::string& buffer)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_IMAGE: {
            flush(kind, buffer);
            const char* url = cmark_node_get_url(node);
            std::string alt;
            appendPlainText(node, alt);
            append(TranscriptBlock::Image{url ? std::optional<std::string>(url) : std::nullopt, std::move(alt)}, {});
            return false;
        }
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            buffer += '\n';
            return false;
        case CMARK_NODE_HTML_INLINE:
            return false;
        default:
            break;
        }
        // An image directly inside a link or emphasis is lifted out; the
        // node's own markup is lost then.
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            if (cmark_node_get_type(child) == CMARK_NODE_IMAGE) {
                return true;
            }
        }
        buffer += serialise(node);
        return false;
    }

    std::int64_t m_firstID;
    std::vector<Pending> m_pending;
    std::vector<TranscriptBlock::Kind> m_itemKinds;
};

// The lines of a text, read forward: cmark numbers them from 1, ending each
// at a line feed (texts with carriage returns are not read this way).
class Lines {
public:
    explicit Lines(std::string_view text) : m_text(text) {}

    // Where line `line` starts; the text's end when it has fewer lines.
    // Read on from the last line asked for, which comes before it mostly.
    std::size_t start(int line)
    {
        if (line < m_line) {
            m_line = 1;
            m_at = 0;
        }
        while (m_line < line && m_at < m_text.size()) {
            const std::size_t end = m_text.find('\n', m_at);
            m_at = end == std::string_view::npos ? m_text.size() : end + 1;
            ++m_line;
        }
        return m_line == line ? m_at : m_text.size();
    }

    bool blank(int line)
    {
        const std::size_t from = start(line);
        const std::size_t end = std::min(m_text.find('\n', from), m_text.size());
        return m_text.substr(from, end - from).find_first_not_of(" \t") == std::string_view::npos;
    }

private:
    std::string_view m_text;
    int m_line = 1;
    std::size_t m_at = 0;
};

// Whether the blocks of the top-level nodes before `node` are settled once
// `node` exists: `previous`, the node before it, is closed, and nothing
// after it can reopen it. A blank line between them closes every block but
// a list, which a later line can continue ("2" becoming "2." after a blank
// line is the list's next item); a block that lasts until a closing line
// (a fence, some HTML) would have swallowed `node`. The lines between the
// two must all be blank: a node whose first line cmark placed later than
// where it starts (a table's header) then has a line of its own there, and
// the text is not split before it.
bool settledBefore(cmark_node* previous, cmark_node* node, Lines& lines)
{
    if (cmark_node_get_type(previous) == CMARK_NODE_LIST) {
        return false;
    }
    const int end = cmark_node_get_end_line(previous);
    const int start = cmark_node_get_start_line(node);
    if (end < 1 || start <= end + 1) {
        return false;
    }
    for (int line = end + 1; line < start; ++line) {
        if (!lines.blank(line)) {
            return false;
        }
    }
    return true;
}

std::vector<TranscriptBlock> parseBlocks(std::string_view markdown, TranscriptBlock::Settled* settled,
                                         std::int64_t firstID, const std::function<void()>& cmarkDone)
{
    const CmarkDocument document = parseCmark(markdown, {"table", "strikethrough", "tasklist"});
    if (cmarkDone) {
        cmarkDone();
    }
    Flattener flattener(firstID);
    if (!document) {
        return {};
    }
    flattenDeepInlines(document.get());
    if (settled == nullptr) {
        flattener.walk(document.get());
        return std::move(flattener.blocks);
    }
    *settled = {};
    // A link reference defined anywhere changes links before it.
    const bool splits = markdown.find("]:") == std::string_view::npos && markdown.find('\r') == std::string_view::npos;
    Lines lines(markdown);
    cmark_node* previous = nullptr;
    for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node)) {
        if (splits && previous != nullptr && settledBefore(previous, node, lines)) {
            const std::size_t at = lines.start(cmark_node_get_start_line(node));
            // A byte order mark is skipped at a text's start only.
            if (at < markdown.size() && markdown[at] != '\xEF') {
                *settled = {at, flattener.blocks.size()};
            }
        }
        flattener.walk(node);
        previous = node;
    }
    return std::move(flattener.blocks);
}

} // namespace

std::vector<TranscriptBlock> TranscriptBlock::parse(const std::string& markdown)
{
    return parseBlocks(markdown, nullptr, 0, {});
}

std::vector<TranscriptBlock> TranscriptBlock::parse(std::string_view markdown, Settled& settled, std::int64_t firstID,
                                                    const std::function<void()>& cmarkDone)
{
    return parseBlocks(markdown, &settled, firstID, cmarkDone);
}

} // namespace quillet
