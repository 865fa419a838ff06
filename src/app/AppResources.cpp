/*
 * Locates the folder with the sample review and the diff page, and checks a whole install tree on
 * request. For the running application the search starts from the executable's path, which gives a
 * location whose "bin" folder decides between the packaged and the unpackaged lookup. Both lookups
 * try two candidates and take the first that holds both files, throwing when neither does. Package
 * verification reuses the packaged lookup, then reads the files and tests the two helper programs.
 */
#include "app/AppResources.h"

#include "app/ProcessExit.h"
#include "core/Errors.h"
#include "review/ReviewSnapshot.h"

#include <glib.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// `name` may hold several segments, such as "share/quillet". GLib allocates the path, so it is
// copied and freed here, as in the two helpers below.
std::string join(const std::string& folder, const std::string& name)
{
    gchar* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

std::string folderOf(const std::string& path)
{
    gchar* folder = g_path_get_dirname(path.c_str());
    std::string result = folder;
    g_free(folder);
    return result;
}

std::string nameOf(const std::string& path)
{
    gchar* name = g_path_get_basename(path.c_str());
    std::string result = name;
    g_free(name);
    return result;
}

bool exists(const std::string& path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Looks only for presence; whether the files can be read or loaded is left to verifyPackage.
bool isAccepted(const std::string& candidate)
{
    return exists(join(candidate, "sample-review.json")) && exists(join(candidate, "Web/index.html"));
}

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    // The regular-file test matters because execute permission on a folder means it can be
    // entered, so access alone would accept one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string executablePath()
{
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (target == nullptr) {
        return {};
    }
    std::string result = target;
    g_free(target);
    return result;
}

} // namespace

std::string AppResources::directory()
{
    const auto location = applicationLocation();
    if (isPackagedLocation(location)) {
        return packagedDirectory(location);
    }
    const auto folder = moduleResourceFolder();
    if (!folder) {
        throw EngineFailure(resourcesMissingMessage);
    }
    return unpackagedDirectory(*folder);
}

std::string AppResources::packagedDirectory(const std::string& location)
{
    const auto bundle = join(location, "share/quillet");
    for (const auto& candidate : {bundle, join(bundle, "Resources")}) {
        if (isAccepted(candidate)) {
            return candidate;
        }
    }
    throw EngineFailure(resourcesMissingMessage);
}

std::string AppResources::unpackagedDirectory(const std::string& resourceFolder)
{
    // The reverse order of the packaged lookup: here the Resources subfolder wins when both
    // candidates are complete.
    for (const auto& candidate : {join(resourceFolder, "Resources"), resourceFolder}) {
        if (isAccepted(candidate)) {
            return candidate;
        }
    }
    throw EngineFailure(resourcesMissingMessage);
}

void AppResources::verifyPackage(const std::string& location)
{
    if (!isPackagedLocation(location)) {
        throw EngineFailure(notPackagedMessage);
    }
    const auto folder = packagedDirectory(location);
    // The loaded review is dropped; what counts is that loading does not throw.
    ReviewSnapshot::load(join(folder, "sample-review.json"));
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(join(folder, "Web/index.html").c_str(), &contents, &length, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw EngineFailure(message);
    }
    g_free(contents);
    if (length == 0) {
        throw EngineFailure(resourcesMissingMessage);
    }
    if (!isExecutableFile(join(location, "bin/quillet-host"))) {
        throw EngineFailure(engineMissingMessage);
    }
    if (!isExecutableFile(join(location, "bin/quillet-markdown"))) {
        throw EngineFailure(markdownHelperMissingMessage);
    }
}

// For /opt/q/bin/quillet the folder is /opt/q/bin and the location /opt/q. For /work/quillet the
// location is /work, which counts as packaged only if /work/bin exists.
std::string AppResources::applicationLocation()
{
    const auto folder = folderOf(executablePath());
    if (nameOf(folder) == "bin") {
        return folderOf(folder);
    }
    return folder;
}

bool AppResources::isPackagedLocation(const std::string& location)
{
    return !location.empty() && g_file_test(join(location, "bin").c_str(), G_FILE_TEST_IS_DIR);
}

std::optional<std::string> AppResources::moduleResourceFolder()
{
    const auto executable = executablePath();
    if (executable.empty()) {
        return std::nullopt;
    }
    // Only the folder's existence is settled here; unpackagedDirectory then checks its contents.
    const auto folder = join(folderOf(executable), "share/quillet");
    if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        return std::nullopt;
    }
    return folder;
}

void AppResources::runPackageVerification()
{
    try {
        verifyPackage(applicationLocation());
    } catch (const Error& error) {
        ProcessExit::fail(failPrefix + error.message());
    } catch (const std::exception& error) {
        ProcessExit::fail(failPrefix + std::string(error.what()));
    }
    // Reached only after a successful verification, which relies on ProcessExit::fail not
    // returning.
    std::fputs(passLine, stdout);
    std::fputs("\n", stdout);
    ProcessExit::exit(0);
}

} // namespace quillet
