#include "agent/TranscriptInline.h"

#include "agent/CmarkDocument.h"
#include "review/CodeReference.h"

#include <glib.h>
#include <glibmm/markup.h>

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
        if ((c != '_' && endsMarker(line, at + 1)) || line.find_first_not_of(std::string(1, c) + " \t", at) == std::string::npos) {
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
    void visitChildren(cmark_node* node)
    {
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            visit(child);
        }
    }

    void visit(cmark_node* node)
    {
        const char* type = cmark_node_get_type_string(node);
        if (type != nullptr && std::string_view(type) == "strikethrough") {
            nested(node, m_style.strikethrough);
            return;
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            add(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
            break;
        case CMARK_NODE_CODE: {
            const bool outer = m_style.code;
            m_style.code = true;
            add(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
            m_style.code = outer;
            break;
        }
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            add("\n");
            break;
        case CMARK_NODE_EMPH:
            nested(node, m_style.emphasis);
            break;
        case CMARK_NODE_STRONG:
            nested(node, m_style.strong);
            break;
        case CMARK_NODE_LINK: {
            const auto outer = m_style.link;
            const char* url = cmark_node_get_url(node);
            m_style.link = std::string(url ? url : "");
            visitChildren(node);
            m_style.link = outer;
            break;
        }
        default:
            // Images inside a line show their alt text.
            visitChildren(node);
        }
    }

    void nested(cmark_node* node, bool& flag)
    {
        const bool outer = flag;
        flag = true;
        visitChildren(node);
        flag = outer;
    }

    void add(const std::string& text)
    {
        if (text.empty()) {
            return;
        }
        if (!runs.empty()) {
            InlineRun& last = runs.back();
            InlineRun probe = m_style;
            probe.text = last.text;
            if (probe == last) {
                last.text += text;
                return;
            }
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

// Splits the runs so that a run boundary falls at byte `offset`.
void splitAt(std::vector<InlineRun>& runs, std::size_t offset)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t end = start + runs[i].text.size();
        if (offset > start && offset < end) {
            InlineRun tail = runs[i];
            tail.text = runs[i].text.substr(offset - start);
            runs[i].text.resize(offset - start);
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return;
        }
        start = end;
    }
}

// File paths in the text become code links where no link covers them
// whole already.
void linkPlainReferences(std::vector<InlineRun>& runs, const std::vector<std::string>& files)
{
    std::string plain;
    for (const auto& run : runs) {
        plain += run.text;
    }
    for (const auto& [range, reference] : CodeReference::matches(plain, files)) {
        const auto url = reference.url();
        if (!url) {
            continue;
        }
        splitAt(runs, range.begin);
        splitAt(runs, range.end);
        std::size_t start = 0;
        bool allLinked = true;
        std::vector<std::size_t> inside;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (start >= range.begin && start < range.end) {
                inside.push_back(i);
                allLinked = allLinked && runs[i].link.has_value();
            }
            start += runs[i].text.size();
        }
        if (allLinked) {
            continue;
        }
        for (std::size_t i : inside) {
            runs[i].link = *url;
        }
    }
}

std::string styled(const InlineRun& run)
{
    std::string text = Glib::Markup::escape_text(run.text);
    if (run.code) {
        text = "<span font_family=\"monospace\" bgcolor=\"#808080\" bgalpha=\"20%\">" + text + "</span>";
    }
    if (run.strikethrough) {
        text = "<s>" + text + "</s>";
    }
    if (run.emphasis) {
        text = "<i>" + text + "</i>";
    }
    if (run.strong) {
        text = "<b>" + text + "</b>";
    }
    return text;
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
    std::string out;
    std::size_t i = 0;
    while (i < runs.size()) {
        if (!runs[i].link) {
            out += styled(runs[i++]);
            continue;
        }
        const std::string& link = *runs[i].link;
        out += "<a href=\"" + Glib::Markup::escape_text(link) + "\">";
        while (i < runs.size() && runs[i].link == link) {
            out += styled(runs[i++]);
        }
        out += "</a>";
    }
    return out;
}

} // namespace quillet
