#include "window/BundleSchemeHandler.h"

#include "WebViewTestSupport.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

using quillet::BundleSchemeHandler;
using Failure = BundleSchemeHandler::Failure;

namespace {

// The resource folder every row reads: the page with a script in a
// subfolder, a font with a capital extension, the sample review beside
// "Web", a secret and a file of unknown type outside the resource folder
// reached through a symbolic link, and a link that stays inside.
class BundleFolder {
public:
    BundleFolder()
    {
        m_files.write("Web/index.html", "<!doctype html><p>page</p>");
        m_files.write("Web/assets/app.js", "export const a = 1;\n");
        m_files.write("Web/assets/chunk.mjs", "export {};\n");
        // The two names differ only in the case of the extension, so each can be asked for by its
        // exact name while both must get the same type.
        m_files.write("Web/fonts/Mono.WOFF2", "font");
        m_files.write("Web/fonts/Mono.woff2", "font");
        m_files.write("Web/data.bin", "binary");
        m_files.write("Web/README", "no extension");
        // The space can only be written as %20 in a URI, so this file is found only if the path is
        // decoded before the lookup.
        m_files.write("Web/has space.css", "p{}");
        // Lies beside "Web", one step up from it, which makes it the target of the rows that try
        // to climb out with "..".
        m_files.write("sample-review.json", "{}");
        // One file with a known extension and one without, so the refusals can be seen to depend
        // on where a file lies and not on its type.
        m_outside.write("secret.json", "{\"secret\":true}");
        m_outside.write("data.bin", "outside");
        m_files.symlink(m_outside.root() + "/secret.json", "Web/leak.json");
        // Links a whole folder, so a path can leave "Web" at a middle segment while its last
        // segment is an ordinary file.
        m_files.symlink(m_outside.root(), "Web/outside");
        m_files.symlink(m_files.web() + "/index.html", "Web/alias.html");
    }
    // The parent of "Web". The handler is given this folder and looks for requested files in the
    // "Web" folder below it.
    const std::string& root() const { return m_files.root(); }

private:
    quillet::test::ScratchResources m_files;
    quillet::test::ScratchResources m_outside;
};

// One request that is answered; body is compared with the served bytes in full, not as a prefix.
struct Served {
    const char* name;
    const char* uri;
    const char* contentType;
    const char* body;
};

using quillet::test::PrintTo;

class BundleServes : public testing::TestWithParam<Served> {};

TEST_P(BundleServes, TheFileWithItsType)
{
    BundleFolder folder;
    BundleSchemeHandler handler(folder.root());
    auto result = handler.resolve(GetParam().uri);
    // Stops the test here on a refusal, because the lines below dereference the response.
    ASSERT_TRUE(result.response.has_value()) << result.message;
    EXPECT_EQ(result.response->contentType, GetParam().contentType);
    // GBytes data carries its length separately and need not end in a NUL, so the string is built
    // from pointer and size.
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(result.response->data, &size));
    EXPECT_EQ(std::string(data, size), GetParam().body);
    // The response comes with a reference to its bytes that the caller has to drop.
    g_bytes_unref(result.response->data);
}

// An unknown or absent extension is still served, as application/octet-stream. For
// "has%20space.css" the path decodes to "has space.css", whose extension gives text/css.
INSTANTIATE_TEST_SUITE_P(
    Files, BundleServes,
    testing::Values(Served{"index_html", "quillet://bundle/index.html", "text/html", "<!doctype html><p>page</p>"},
                    Served{"script_in_subfolder", "quillet://bundle/assets/app.js", "application/javascript",
                           "export const a = 1;\n"},
                    Served{"module_chunk", "quillet://bundle/assets/chunk.mjs", "application/javascript",
                           "export {};\n"},
                    Served{"font", "quillet://bundle/fonts/Mono.woff2", "font/woff2", "font"},
                    Served{"query_and_fragment_ignored", "quillet://bundle/index.html?x=1#top", "text/html",
                           "<!doctype html><p>page</p>"},
                    Served{"percent_encoded_name", "quillet://bundle/has%20space.css", "text/css", "p{}"},
                    Served{"dot_segment_inside", "quillet://bundle/./assets/app.js", "application/javascript",
                           "export const a = 1;\n"},
                    Served{"symlink_inside", "quillet://bundle/alias.html", "text/html", "<!doctype html><p>page</p>"},
                    Served{"capital_extension", "quillet://bundle/fonts/Mono.WOFF2", "font/woff2", "font"},
                    Served{"unknown_extension", "quillet://bundle/data.bin", "application/octet-stream", "binary"},
                    Served{"no_extension", "quillet://bundle/README", "application/octet-stream", "no extension"}),
    quillet::test::rowName);

// One request that is refused, with the kind of failure it must report.
struct Refused {
    const char* name;
    const char* uri;
    Failure failure;
};

class BundleRefuses : public testing::TestWithParam<Refused> {};

TEST_P(BundleRefuses, WithTheFailure)
{
    BundleFolder folder;
    BundleSchemeHandler handler(folder.root());
    auto result = handler.resolve(GetParam().uri);
    EXPECT_FALSE(result.response.has_value());
    // Compared as ints so that a mismatch prints as two plain numbers beside the handler's
    // message.
    EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(GetParam().failure)) << result.message;
    EXPECT_FALSE(result.message.empty());
}

// A host other than exactly "bundle", or an escaped NUL, is a bad URL. Any ".." segment is denied,
// plain or encoded, even where the path would end inside the folder again, as
// "assets/../index.html" does. Only a path that stays inside can be reported as not found, which
// includes a subfolder, since a folder is no file to serve.
INSTANTIATE_TEST_SUITE_P(
    Requests, BundleRefuses,
    testing::Values(
        Refused{"other_host", "quillet://elsewhere/index.html", Failure::BadURL},
        Refused{"host_in_capitals", "quillet://BUNDLE/index.html", Failure::BadURL},
        Refused{"no_host", "quillet:/index.html", Failure::BadURL}, Refused{"not_a_url", "not a url", Failure::BadURL},
        Refused{"escaped_nul", "quillet://bundle/index.html%00.js", Failure::BadURL},
        Refused{"bare_folder", "quillet://bundle/", Failure::NoPermission},
        Refused{"no_path", "quillet://bundle", Failure::NoPermission},
        Refused{"dot_dot_to_sample_review", "quillet://bundle/../sample-review.json", Failure::NoPermission},
        Refused{"dot_dot_inside_path", "quillet://bundle/assets/../../sample-review.json", Failure::NoPermission},
        Refused{"dot_dot_that_stays_inside", "quillet://bundle/assets/../index.html", Failure::NoPermission},
        Refused{"encoded_dot_dot", "quillet://bundle/%2e%2e/sample-review.json", Failure::NoPermission},
        Refused{"encoded_slash_dot_dot", "quillet://bundle/..%2Fsample-review.json", Failure::NoPermission},
        Refused{"symlink_out", "quillet://bundle/leak.json", Failure::NoPermission},
        Refused{"through_symlinked_folder_out", "quillet://bundle/outside/secret.json", Failure::NoPermission},
        Refused{"missing_file", "quillet://bundle/nothing.js", Failure::NotFound},
        Refused{"folder_inside", "quillet://bundle/assets", Failure::NotFound},
        Refused{"unknown_type_outside", "quillet://bundle/outside/data.bin", Failure::NoPermission}),
    quillet::test::rowName);

TEST(BundleSchemeHandler, WithoutTheWebFolderEveryRequestReportsTheMissingRenderer)
{
    quillet::test::ScratchResources empty;
    // Leaves a resource folder that exists but has no "Web" in it, the second of the two cases
    // below; the first is no resource folder at all.
    g_rmdir(empty.web().c_str());
    for (const std::optional<std::string>& directory :
         {std::optional<std::string>(), std::optional<std::string>(empty.root())}) {
        BundleSchemeHandler handler(directory);
        EXPECT_FALSE(handler.root().has_value());
        auto result = handler.resolve("quillet://bundle/index.html");
        // A missing page folder has its own failure, apart from NotFound, which stands for a
        // single file absent from a folder that is there.
        EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(Failure::Missing));
        EXPECT_EQ(result.message, "The bundled diff renderer is missing.");
    }
}

// The text after the last dot of the last path segment decides: "x.js.map" counts as map, "x." has
// an empty extension, and the dot in "folder.js/file" belongs to the folder, so that file has
// none.
TEST(BundleSchemeHandler, ContentTypesCompareExtensionsIgnoringCase)
{
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("a/b.html"), "text/html");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.wasm"), "application/wasm");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.svg"), "image/svg+xml");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.png"), "image/png");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.js.map"), "application/json");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.json"), "application/json");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.HTML"), "text/html");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.Js"), "application/javascript");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x.tar.gz"), "application/octet-stream");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("x."), "application/octet-stream");
    EXPECT_EQ(BundleSchemeHandler::contentTypeFor("folder.js/file"), "application/octet-stream");
}

} // namespace

// A text in parts is served in slices that read, joined, as the whole text;
// only the last is short, and a slice asked for again (a repeated fetch)
// reads as it did the first time.
TEST(BundleSchemeHandler, ATextInPartsIsServedInSlicesThatJoinToTheWholeText)
{
    auto text = std::make_shared<quillet::SplicedText>();
    std::string patch;
    // Each line is 31 bytes, so the patch ends just past two slices and 1000 bytes. The accented
    // letter takes two bytes, which makes byte and character counts differ.
    while (patch.size() < 2 * BundleSchemeHandler::kSliceBytes + 1000) {
        patch += "+const value = \"x\ty\"; // caf\xc3\xa9\n";
    }
    text->parts = {{"{\"patch\":\"", quillet::SharedText(patch)}, {"\"}", {}}};
    const std::string whole = text->joined();
    ASSERT_GT(whole.size(), 2 * BundleSchemeHandler::kSliceBytes);

    // No resource folder is needed, since slices come from the offered text and not from disk.
    BundleSchemeHandler handler(std::nullopt);
    const std::string uri = "quillet://bundle/.messages/1.json";
    EXPECT_FALSE(handler.readSlice(uri, 0)) << "nothing offered yet";
    handler.offer(uri, std::shared_ptr<const quillet::SplicedText>(text));
    std::string joined;
    std::vector<bool> last;
    // The check for an empty vector lets the first pass run, as back() may not be called before an
    // entry exists.
    for (std::size_t index = 0; last.empty() || !last.back(); ++index) {
        const auto slice = handler.readSlice(uri, index);
        ASSERT_TRUE(slice) << "slice " << index;
        joined += slice->text;
        last.push_back(slice->last);
        ASSERT_LE(slice->text.size(), BundleSchemeHandler::kSliceBytes);
        // Ends the loop if no slice is ever marked as the last.
        ASSERT_LT(index, 4u) << "more slices than the text has";
    }
    EXPECT_EQ(joined, whole);
    // Two full slices and a short third that carries the rest.
    EXPECT_EQ(last, (std::vector<bool>{false, false, true}));

    const auto again = handler.readSlice(uri, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, whole.substr(BundleSchemeHandler::kSliceBytes, BundleSchemeHandler::kSliceBytes));

    // An index far past the end reads as the empty last slice, at once.
    const auto beyond = handler.readSlice(uri, std::size_t(1) << 60);
    // With slices of 16 bytes or more, this index times the slice size would overflow 64 bits, so
    // the answer must not rest on a wrapped offset.
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->text, "");
    EXPECT_TRUE(beyond->last);

    handler.withdraw(uri);
    EXPECT_FALSE(handler.readSlice(uri, 0)) << "withdrawn";
}
