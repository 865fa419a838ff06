#pragma once

#include <optional>
#include <string>

namespace quillet {

// Finds the folder that holds the application's two resources, the sample
// review "sample-review.json" and the diff page "Web/index.html", and
// verifies an install tree on request. Holds no state: every call looks at
// the file system again.
//
// A packaged application is a relocatable install tree as `cmake --install`
// writes it (the build tree has the same shape):
//   ROOT/bin/quillet, ROOT/bin/quillet-host, ROOT/bin/quillet-markdown,
//   ROOT/share/quillet/...
// Its location is ROOT. A run whose executable does not sit in a "bin"
// folder is unpackaged and finds its resources beside the executable.
class AppResources {
public:
    AppResources() = delete;

    static constexpr const char* resourcesMissingMessage
        = "The app's bundled resources are missing or incomplete. Download and extract the complete Quillet App again.";
    static constexpr const char* notPackagedMessage = "Package verification requires a packaged install tree.";
    static constexpr const char* engineMissingMessage = "The packaged engine is missing or not executable.";
    static constexpr const char* markdownHelperMissingMessage
        = "The packaged Markdown helper (quillet-markdown) is missing or not executable.";
    static constexpr const char* passLine = "PASS: packaged sample, renderer, and executable engine";
    static constexpr const char* failPrefix = "FAIL: package verification: ";

    // The resource folder of this run; throws EngineFailure with
    // resourcesMissingMessage.
    static std::string directory();
    // The resource folder of the install tree at `location`: the first of
    // ROOT/share/quillet and ROOT/share/quillet/Resources that holds both
    // resources.
    static std::string packagedDirectory(const std::string& location);
    // The resource folder of an unpackaged run: the first of
    // `resourceFolder`/Resources and `resourceFolder` itself that holds both.
    static std::string unpackagedDirectory(const std::string& resourceFolder);
    // Checks, in order, that `location` is an install tree, that it has a
    // resource folder, that the sample review loads, that the diff page is
    // readable and not empty, and that the engine and the Markdown helper
    // are executable files.
    // Throws the first problem found (quillet::Error).
    static void verifyPackage(const std::string& location);

    // The running application's location: the install tree root when the
    // executable sits in a "bin" folder, else the executable's own folder.
    static std::string applicationLocation();
    // Whether `location` has the shape of an install tree (a "bin" folder).
    static bool isPackagedLocation(const std::string& location);
    // The resource folder found beside the executable in an unpackaged run.
    static std::optional<std::string> moduleResourceFolder();

    // Verifies the running application's own tree, prints the PASS line to
    // standard output or the FAIL line to standard error, and ends the
    // process with status 0 or 1.
    [[noreturn]] static void runPackageVerification();
};

} // namespace quillet
