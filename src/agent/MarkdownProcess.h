#pragma once

#include "agent/MarkdownWire.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Parses Markdown in a process of its own, `quillet-markdown`, kept for the
// next parse and ended when one overruns its time. cmark-gfm spends time superlinear in the length of some
// shapes of text (a table row of tens of thousands of cells, thousands of
// "![[]()"): tens of seconds for a comment of 64 KiB, minutes for an answer
// of megabytes, and a thread cannot be stopped. Blocking: called from a
// worker thread, never from the main loop.
namespace MarkdownProcess {

// The processor time cmark-gfm may take to parse a text, from the start of
// the process: a text that needs more is shown as plain text, so what a
// hostile text holds back is shown within a second. cmark parses ordinary
// Markdown at tens of megabytes a second, an answer of 10 MB in a few
// hundred milliseconds here. A parse also ends after twenty times its
// budget of time running, however little of the processor a loaded machine
// gave it.
constexpr std::chrono::milliseconds kBudget{700};
// Once cmark parsed the text, the blocks and their markup are made in time
// linear in the text (a second or two for a megabyte of short list items):
// this much more processor time, and kAfterCmarkPerMiB for each MiB, is
// given to them. A text that needs more, whose blocks would be far too
// many to show anyway, is shown as plain text.
constexpr std::chrono::milliseconds kAfterCmark{2000};
constexpr std::chrono::milliseconds kAfterCmarkPerMiB{1000};

enum class Outcome {
    parsed,
    // The parse took longer than its budget and was ended.
    overran,
    // The process could not be started or gave no answer.
    failed,
};

struct Result {
    Outcome outcome = Outcome::failed;
    ParsedMarkdown parsed;
};

// kBudget, or the milliseconds QUILLET_MARKDOWN_BUDGET_MS names, more
// only: a benchmark stands in for a faster machine, which parses an answer
// of 10 MB in time, with a longer budget.
std::chrono::milliseconds budget();

Result parse(std::string_view text, const std::vector<std::string>& files, std::int64_t firstID,
             std::chrono::milliseconds budget = MarkdownProcess::budget());

// For benchmarks: the largest peak resident memory of any helper so far,
// the running one's included, in MiB (VmHWM, each read just before the
// helper is ended); 0 before any. Not the kernel's count for children
// (RUSAGE_CHILDREN): a child started with posix_spawn is charged the peak
// of the process that started it, which it shared until its exec.
double helperPeakMiB();

// The helper's program: `quillet-markdown` beside this program's own, or in
// the build tree's bin folder beside the folder of a test or a benchmark.
// QUILLET_MARKDOWN_HELPER names another.
std::string executable();

} // namespace MarkdownProcess

} // namespace quillet
