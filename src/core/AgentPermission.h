#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quillet {

// A permission request of the running agent. Identity: `requestId`.
struct AgentPermission {
    struct Choice {
        // Sent back as "optionId".
        std::string id;
        std::string label;

        static Choice fromJson(const nlohmann::json& json);
        nlohmann::json toJson() const;
        bool operator==(const Choice&) const = default;
    };

    std::string requestId;
    std::string title;
    std::string kind;
    std::vector<Choice> options;

    // What one request may show. The agent writes the request, and one of
    // thousands of options, or with a title of megabytes, would cost the
    // panel a button each and every frame the whole title. Real agents offer
    // a handful of options (allow or reject, once or always).
    static constexpr std::size_t kShownOptions = 8;
    // As much as the longest comment: 65,536 characters of up to 4 bytes.
    static constexpr std::size_t kTitleBytes = 256 * 1024;
    static constexpr std::size_t kLabelBytes = 256;
    // An id is sent back as it came: a longer one is refused, not cut.
    static constexpr std::size_t kOptionIdBytes = 1024;
    // The request within those bounds: options past kShownOptions, and those
    // with an empty or overlong id or an empty label, are dropped (and can
    // no longer be chosen), labels and the kind are cut, and a title over
    // its bound is cut; the title then ends saying what was cut or left out.
    // A request within them is returned as it is.
    static AgentPermission bounded(AgentPermission permission);
    // The bytes at the end of the title that say what `bounded` cut or left
    // out, 0 when it cut nothing: a view showing only the start of a long
    // title keeps them in view.
    std::size_t noteBytes() const;

    static AgentPermission fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const AgentPermission&) const = default;
};

} // namespace quillet
