#pragma once

#include "core/DiffRecords.h"
#include "core/Task.h"

#include <memory>
#include <optional>
#include <string>

namespace quillet {

class ReviewPageCoordinator;

// The self-check of "--agent-smoke-test": a question asked from the diff
// page's inline composer reaches a coding agent through the engine, and its
// answer, its focus of the lines through the review tools and the turn's
// end come back to the models and the page; a second turn is cancelled and
// the session stopped. Runs in the review window the start-up opened from
// "--repo" and "--pr", with the agent of "--agent" (else "codex"). With
// QUILLET_AGENT_FIXTURE set only the local fixture agent is accepted; no
// agent is ever installed. Writes its lines and ends the process: status 0
// after the last PASS line, or 1 after its one FAIL line, the agent session
// and the engine stopped first either way. Never returns.
Task<void> runAgentSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator);

// The lines the agent is asked about: on the new side when the file has a
// new text, else the old side, from the first hunk header of the file's own
// section of `patch`; one to three lines. None without a usable header.
std::optional<LineSelection> agentSmokeSelection(const std::string& patch, const std::string& path, bool hasNewText);

} // namespace quillet
