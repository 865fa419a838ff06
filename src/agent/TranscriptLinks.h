#pragma once

#include "review/CodeReference.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The one test for addresses that may leave the application or be fetched,
// and what a click on a link in Markdown does.
struct TranscriptLinks {
    // Scheme "https" in any letter case and a host.
    static bool allows(const std::string& url);

    // Images load without asking only from the hosting service's own hosts:
    // its web host ("github.com", which serves uploaded attachments) and its
    // user-content hosts ("*.githubusercontent.com": uploaded images, raw
    // files, avatars and its image proxy). Any other allowed address waits
    // for the reviewer's click, so Markdown cannot make the application call
    // out to a host of an author's or an agent's choosing.
    static bool loadsAutomatically(const std::string& url);

    enum class Action {
        // Hand the reference to the review.
        codeReference,
        // Open the address in the default browser.
        browser,
        // Do nothing.
        ignore,
    };
    struct Decision {
        Action action = Action::ignore;
        std::optional<CodeReference> reference;
    };
    // A code reference to a changed file goes to the review when the view
    // has a callback; an allowed address opens in the browser; anything
    // else is dropped.
    static Decision decide(const std::string& url, const std::vector<std::string>& files, bool handlesCodeReferences);

    // What opens an address in the default browser; tests replace it.
    static std::function<void(const std::string&)>& openInBrowser();
};

} // namespace quillet
