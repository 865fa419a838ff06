#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillet {

// One CI check of a pull request. It has no identity.
struct ReviewCheck {
    std::string name;
    // "completed" once the check has finished.
    std::string status;
    // Such as "success" or "failure".
    std::optional<std::string> conclusion;
    // The check's web page.
    std::optional<std::string> url;

    static ReviewCheck fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;

    // True for the conclusions counted as failed: "failure", "timed_out",
    // "cancelled", "action_required", "startup_failure" and "error".
    static bool isFailedConclusion(const std::string& conclusion) noexcept;

    // The symbol naming the check's state: "clock" while running,
    // "xmark.circle.fill" when failed, "checkmark.circle.fill" on success,
    // "minus.circle" otherwise. Views map it to an icon of their theme.
    std::string symbol() const;

    // `url` when it parses as an https address with a host; else nothing.
    std::optional<std::string> link() const;
};

} // namespace quillet
