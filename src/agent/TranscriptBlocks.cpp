#include "agent/TranscriptBlocks.h"

#include "agent/CmarkDocument.h"
#include "core/UnicodeText.h"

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

// The characters an inline container shows, without markup.
void appendPlainText(cmark_node* node, std::string& out)
{
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            out += cmark_node_get_literal(child) ? cmark_node_get_literal(child) : "";
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += '\n';
            break;
        default:
            appendPlainText(child, out);
        }
    }
}

std::string trimmed(const std::string& text)
{
    return std::string(unicode::trimWhitespaceAndNewlines(text));
}

class Flattener {
public:
    std::vector<TranscriptBlock> blocks;

    void visit(cmark_node* node)
    {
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
            inlines(node, TranscriptBlock::Paragraph{});
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
                if (cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                    inlines(child, TranscriptBlock::Quote{});
                } else {
                    visit(child);
                }
            }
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
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
                visit(child);
            }
        }
    }

private:
    void append(TranscriptBlock::Kind kind, std::string text)
    {
        blocks.push_back(TranscriptBlock{static_cast<std::int64_t>(blocks.size()), std::move(kind), std::move(text)});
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
            table.alignments.push_back(a == 'c'   ? TranscriptTable::Alignment::center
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
                    inlines(child, kind);
                } else {
                    visit(child);
                }
            }
        }
    }

    void inlines(cmark_node* node, const TranscriptBlock::Kind& kind)
    {
        std::string buffer;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            visitInline(child, kind, buffer);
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

    void visitInline(cmark_node* node, const TranscriptBlock::Kind& kind, std::string& buffer)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_IMAGE: {
            flush(kind, buffer);
            const char* url = cmark_node_get_url(node);
            std::string alt;
            appendPlainText(node, alt);
            append(TranscriptBlock::Image{url ? std::optional<std::string>(url) : std::nullopt, std::move(alt)}, {});
            return;
        }
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            buffer += '\n';
            return;
        case CMARK_NODE_HTML_INLINE:
            return;
        default:
            break;
        }
        // An image directly inside a link or emphasis is lifted out; the
        // node's own markup is lost then.
        bool holdsImage = false;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            holdsImage = holdsImage || cmark_node_get_type(child) == CMARK_NODE_IMAGE;
        }
        if (holdsImage) {
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
                visitInline(child, kind, buffer);
            }
        } else {
            buffer += serialise(node);
        }
    }
};

} // namespace

std::vector<TranscriptBlock> TranscriptBlock::parse(const std::string& markdown)
{
    const CmarkDocument document = parseCmark(markdown, {"table", "strikethrough", "tasklist"});
    Flattener flattener;
    if (document) {
        flattener.visit(document.get());
    }
    return std::move(flattener.blocks);
}

} // namespace quillet
