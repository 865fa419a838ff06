#include "agent/TranscriptInline.h"

#include "agent/CmarkDocument.h"
#include "review/CodeReference.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace quillet {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool endsMarker(const std::string& line, std::size_t at)
{
    return at >= line.size() || line[at] == ' ' || line[at] == '\t';
}

// Where a backslash keeps `line` from opening a block (a heading, quote,
// list item, fence, thematic break or heading underline); npos when it
// opens none.
std::size_t blockMarkerAt(const std::string& line)
{
    std::size_t at = 0;
    while (at < line.size() && at < 3 && line[at] == ' ') {
        ++at;
    }
    if (at >= line.size()) {
        return std::string::npos;
    }
    const char c = line[at];
    if (c == '#') {
        std::size_t end = at;
        while (end < line.size() && line[end] == '#') {
            ++end;
        }
        return end - at <= 6 && endsMarker(line, end) ? at : std::string::npos;
    }
    if (c == '>' || c == '=' || line.compare(at, 3, "```") == 0 || line.compare(at, 3, "~~~") == 0) {
        return at;
    }
    if (c == '-' || c == '+' || c == '*' || c == '_') {
        if ((c != '_' && endsMarker(line, at + 1))
            || line.find_first_not_of(std::string(1, c) + " \t", at) == std::string::npos) {
            return at;
        }
        return std::string::npos;
    }
    if (isDigit(c)) {
        std::size_t end = at;
        while (end < line.size() && isDigit(line[end]) && end - at < 9) {
            ++end;
        }
        if (end < line.size() && (line[end] == '.' || line[end] == ')') && endsMarker(line, end + 1)) {
            return end;
        }
    }
    return std::string::npos;
}

// Block syntax stays text: each line that would open a block gets its
// marker escaped before the text is parsed as one paragraph.
std::string escapeBlockStarts(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        const std::string line = text.substr(start, last ? std::string::npos : end - start);
        const std::size_t marker = blockMarkerAt(line);
        if (marker != std::string::npos) {
            out.append(line, 0, marker);
            out += '\\';
            out.append(line, marker, std::string::npos);
        } else {
            out += line;
        }
        if (last) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

class RunBuilder {
public:
    std::vector<InlineRun> runs;

    void visitBlock(cmark_node* block)
    {
        bool first = true;
        for (cmark_node* node = cmark_node_first_child(block); node; node = cmark_node_next(node)) {
            if (!first) {
                add("\n\n");
            }
            first = false;
            if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH) {
                visitChildren(node);
            } else if (const char* literal = cmark_node_get_literal(node)) {
                // What the escaping could not keep from being a block (an
                // indented line, HTML) is shown as it was written.
                std::string text = literal;
                while (!text.empty() && text.back() == '\n') {
                    text.pop_back();
                }
                add(text);
            } else {
                visitBlock(node);
            }
        }
    }

private:
    // The runs of an inline container. Emphasis, links and images nest as
    // deep as the text is long, so the walk is cmark's iterator with a stack
    // of the styles to restore, not a recursion.
    void visitChildren(cmark_node* container)
    {
        struct Outer {
            bool emphasis;
            bool strong;
            bool strikethrough;
            // Set only for a link, whose own address replaces it.
            std::optional<std::string> link;
        };
        std::vector<Outer> outer;
        std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> iter(cmark_iter_new(container), cmark_iter_free);
        for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iter.get())) {
            cmark_node* node = cmark_iter_get_node(iter.get());
            if (node == container) {
                continue;
            }
            const cmark_node_type type = cmark_node_get_type(node);
            switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE:
                add(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
                continue;
            case CMARK_NODE_CODE: {
                const bool was = m_style.code;
                m_style.code = true;
                add(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
                m_style.code = was;
                continue;
            }
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                add("\n");
                continue;
            default:
                break;
            }
            // A container: its style holds from its entry to its exit.
            // Images inside a line show their alt text.
            const bool isLink = type == CMARK_NODE_LINK;
            if (event == CMARK_EVENT_EXIT) {
                if (outer.empty()) {
                    continue;
                }
                m_style.emphasis = outer.back().emphasis;
                m_style.strong = outer.back().strong;
                m_style.strikethrough = outer.back().strikethrough;
                if (isLink) {
                    m_style.link = std::move(outer.back().link);
                }
                outer.pop_back();
                continue;
            }
            outer.push_back({m_style.emphasis, m_style.strong, m_style.strikethrough, std::nullopt});
            const char* name = cmark_node_get_type_string(node);
            if (name != nullptr && std::string_view(name) == "strikethrough") {
                m_style.strikethrough = true;
            } else if (type == CMARK_NODE_EMPH) {
                m_style.emphasis = true;
            } else if (type == CMARK_NODE_STRONG) {
                m_style.strong = true;
            } else if (isLink) {
                outer.back().link = std::move(m_style.link);
                const char* url = cmark_node_get_url(node);
                m_style.link = std::string(url ? url : "");
            }
        }
    }

    static bool sameStyle(const InlineRun& a, const InlineRun& b)
    {
        return a.emphasis == b.emphasis && a.strong == b.strong && a.strikethrough == b.strikethrough
            && a.code == b.code && a.link == b.link;
    }

    void add(const std::string& text)
    {
        if (text.empty()) {
            return;
        }
        if (!runs.empty() && sameStyle(runs.back(), m_style)) {
            runs.back().text += text;
            return;
        }
        InlineRun run = m_style;
        run.text = text;
        runs.push_back(std::move(run));
    }

    InlineRun m_style;
};

std::vector<InlineRun> parsedRuns(const std::string& markdown)
{
    const std::string text = escapeBlockStarts(markdown);
    const CmarkDocument document = parseCmark(text, {"strikethrough"});
    RunBuilder builder;
    if (document) {
        builder.visitBlock(document.get());
    }
    return std::move(builder.runs);
}

// What Glib::Markup::escape_text makes of `text`, appended without the
// string it would return.
void appendEscaped(std::string& out, const std::string& text)
{
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    out += escaped;
    g_free(escaped);
}

// A link whose whole target is a reference to a changed file becomes that
// file's code link.
void resolveLinkedReferences(std::vector<InlineRun>& runs, const std::vector<std::string>& files)
{
    for (auto& run : runs) {
        if (!run.link) {
            continue;
        }
        gchar* decoded = g_uri_unescape_string(run.link->c_str(), nullptr);
        if (decoded == nullptr) {
            continue;
        }
        const std::string target = decoded;
        g_free(decoded);
        const auto matches = CodeReference::matches(target, files);
        if (!matches.empty() && matches.front().first.begin == 0 && matches.front().first.end == target.size()) {
            if (auto url = matches.front().second.url()) {
                run.link = *url;
            }
        }
    }
}

// File paths in the text become code links where no link covers them
// whole already. One pass over the runs and the matches, which come in
// text order and do not overlap: an answer that names files often would
// otherwise cost the product of the two.
void linkPlainReferences(std::vector<InlineRun>& runs, const std::vector<std::string>& files)
{
    if (files.empty() || runs.empty()) {
        return;
    }
    std::size_t length = 0;
    for (const auto& run : runs) {
        length += run.text.size();
    }
    std::string plain;
    plain.reserve(length);
    std::vector<std::size_t> starts;
    starts.reserve(runs.size());
    for (const auto& run : runs) {
        starts.push_back(plain.size());
        plain += run.text;
    }
    struct Linked {
        std::size_t begin;
        std::size_t end;
        std::string url;
    };
    std::vector<Linked> linked;
    std::size_t first = 0;
    CodeReference::forEachMatch(plain, files, [&](CodeReference::Range range, CodeReference&& reference) {
        const auto url = reference.url();
        if (!url || range.begin >= range.end) {
            return;
        }
        while (first < runs.size() && starts[first] + runs[first].text.size() <= range.begin) {
            ++first;
        }
        bool allLinked = true;
        for (std::size_t i = first; i < runs.size() && starts[i] < range.end && allLinked; ++i) {
            allLinked = runs[i].link.has_value();
        }
        if (!allLinked) {
            linked.push_back({range.begin, range.end, *url});
        }
    });
    if (linked.empty()) {
        return;
    }
    std::vector<InlineRun> out;
    out.reserve(runs.size() + 2 * linked.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t start = starts[i];
        const std::size_t end = start + runs[i].text.size();
        std::size_t at = start;
        while (at < end) {
            while (next < linked.size() && linked[next].end <= at) {
                ++next;
            }
            const bool inside = next < linked.size() && linked[next].begin <= at;
            std::size_t stop = end;
            if (inside) {
                stop = std::min(end, linked[next].end);
            } else if (next < linked.size()) {
                stop = std::min(end, linked[next].begin);
            }
            if (at == start && stop == end && !inside) {
                out.push_back(std::move(runs[i]));
            } else {
                // The run's style without its text, which may be long.
                const InlineRun& run = runs[i];
                out.push_back(InlineRun{run.text.substr(at - start, stop - at), run.emphasis, run.strong,
                                        run.strikethrough, run.code, inside ? linked[next].url : run.link});
            }
            at = stop;
        }
    }
    runs = std::move(out);
}

// Appends the run's markup: its escaped text inside the tags of its style.
void appendStyled(std::string& out, const InlineRun& run)
{
    if (run.strong) {
        out += "<b>";
    }
    if (run.emphasis) {
        out += "<i>";
    }
    if (run.strikethrough) {
        out += "<s>";
    }
    if (run.code) {
        // Pango marks a break inside a word with a hyphen that is not in the
        // text; code is shown as it is.
        out += "<span font_family=\"monospace\" insert_hyphens=\"false\" bgcolor=\"#808080\" bgalpha=\"20%\">";
    }
    appendEscaped(out, run.text);
    if (run.code) {
        out += "</span>";
    }
    if (run.strikethrough) {
        out += "</s>";
    }
    if (run.emphasis) {
        out += "</i>";
    }
    if (run.strong) {
        out += "</b>";
    }
}

} // namespace

std::vector<InlineRun> TranscriptInline::runs(const std::string& markdown, const std::vector<std::string>& files)
{
    std::vector<InlineRun> result;
    if (g_utf8_validate(markdown.data(), static_cast<gssize>(markdown.size()), nullptr)) {
        result = parsedRuns(markdown);
        resolveLinkedReferences(result, files);
    } else {
        // The parser takes only UTF-8: the text is shown as it is.
        gchar* valid = g_utf8_make_valid(markdown.data(), static_cast<gssize>(markdown.size()));
        result.push_back(InlineRun{valid, false, false, false, false, std::nullopt});
        g_free(valid);
    }
    linkPlainReferences(result, files);
    return result;
}

std::string TranscriptInline::markup(const std::vector<InlineRun>& runs)
{
    // Built in place: a piece of many short runs (code links) was a string
    // made, copied and freed for each tag of each run.
    std::size_t text = 0;
    for (const auto& run : runs) {
        text += run.text.size();
    }
    std::string out;
    out.reserve(text + text / 8 + 64);
    std::size_t i = 0;
    while (i < runs.size()) {
        if (!runs[i].link) {
            appendStyled(out, runs[i++]);
            continue;
        }
        const std::string& link = *runs[i].link;
        out += "<a href=\"";
        appendEscaped(out, link);
        out += "\">";
        while (i < runs.size() && runs[i].link == link) {
            appendStyled(out, runs[i++]);
        }
        out += "</a>";
    }
    return out;
}

} // namespace quillet
