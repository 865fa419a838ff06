#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace quillet {

struct CmarkNodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

using CmarkDocument = std::unique_ptr<cmark_node, CmarkNodeFree>;

// cmark marks the characters its extensions parse ("~", "|") in one table
// for the whole process while a parser reads inlines, and unmarks them when
// it is done: two parses at once in one process would take each other's
// strikethrough away. Only one thread of a process parses: the main loop in
// the application, which leaves every longer text to the Markdown helper
// process (see MarkdownProcess), and that process's only thread.
// Parses Markdown with cmark's default options (no smart punctuation) and
// only the named GFM extensions.
inline CmarkDocument parseCmark(std::string_view text, std::initializer_list<const char*> extensions)
{
    struct ParserFree {
        void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
    };
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : extensions) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return CmarkDocument(cmark_parser_finish(parser.get()));
}

} // namespace quillet
