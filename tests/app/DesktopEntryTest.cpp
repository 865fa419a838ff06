#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The desktop entry registers the application for its link schemes, so
// links from a browser reach it with the link as the one argument.
TEST(DesktopEntry, OpensBothLinkSchemesWithTheLinkAsArgument)
{
    const std::string path = std::string(QUILLET_TEST_SOURCE_DIR) + "/resources/com.dornfeld.quillet.desktop";
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr));
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    EXPECT_EQ(std::string(g_key_file_get_start_group(file)), group);

    gchar* type = g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
    gchar* exec = g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    ASSERT_NE(type, nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_STREQ(type, "Application");
    EXPECT_STREQ(exec, "quillet %u");
    g_free(type);
    g_free(exec);

    gchar** types = g_key_file_get_string_list(file, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr);
    ASSERT_NE(types, nullptr);
    std::vector<std::string> mimeTypes(types, types + g_strv_length(types));
    g_strfreev(types);
    EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "x-scheme-handler/com.dornfeld.quillet"), mimeTypes.end());
    EXPECT_NE(std::find(mimeTypes.begin(), mimeTypes.end(), "x-scheme-handler/com.dornfeld.tessary"), mimeTypes.end());
    EXPECT_FALSE(g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, nullptr));
    g_key_file_free(file);
}

} // namespace
