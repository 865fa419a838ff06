#pragma once

// A text copied to a clipboard as another program copies it, which counts
// who asks for it in which format and how much of it was taken before the
// reader stopped: a test sees whether and how far the application read it.

#include <gdk/gdk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The provider's type is registered by the one test file of an executable
// that includes this.
namespace quillet::test {
namespace {

// A copied text that counts who asks for it in which format, and how much
// of it was written before the reader stopped taking it.
struct ServedText {
    std::string text;
    std::vector<std::string> asked;
    std::size_t written = 0;
    bool ended = false;
};

constexpr const char* kPlainText = "text/plain;charset=utf-8";
// A format no reader but the test asks for: its request follows, on the
// same X connection, any read the application started before it.
constexpr const char* kProbe = "text/x-quillet-probe";

struct CountingProvider {
    GdkContentProvider parent;
    // Shared with the test; a write still running holds the provider, and
    // so the text, after the test ended.
    std::shared_ptr<ServedText>* served;
};
struct CountingProviderClass {
    GdkContentProviderClass parent;
};
G_DEFINE_TYPE(CountingProvider, counting_provider, GDK_TYPE_CONTENT_PROVIDER)

GdkContentFormats* countingProviderFormats(GdkContentProvider*)
{
    const char* types[] = {kPlainText, kProbe};
    return gdk_content_formats_new(types, 2);
}

void writeCountedChunk(GOutputStream* stream, GTask* task);

void countedChunkWritten(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* task = G_TASK(data);
    auto* served = static_cast<ServedText*>(g_task_get_task_data(task));
    const gssize written = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, nullptr);
    if (written <= 0 || (served->written += static_cast<std::size_t>(written)) == served->text.size()) {
        served->ended = true;
        g_task_return_boolean(task, TRUE);
        g_object_unref(task);
        return;
    }
    writeCountedChunk(G_OUTPUT_STREAM(source), task);
}

void writeCountedChunk(GOutputStream* stream, GTask* task)
{
    auto* served = static_cast<ServedText*>(g_task_get_task_data(task));
    const auto size = std::min<std::size_t>(16384, served->text.size() - served->written);
    g_output_stream_write_async(stream, served->text.data() + served->written, size, G_PRIORITY_DEFAULT, nullptr,
                                countedChunkWritten, task);
}

void countingProviderWrite(GdkContentProvider* provider, const char* mimeType, GOutputStream* stream, int,
                           GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    auto* served = reinterpret_cast<CountingProvider*>(provider)->served->get();
    served->asked.emplace_back(mimeType);
    GTask* task = g_task_new(provider, cancellable, callback, data);
    if (std::string_view(mimeType) == kProbe) {
        g_output_stream_write_all(stream, "p", 1, nullptr, nullptr, nullptr);
        g_task_return_boolean(task, TRUE);
        g_object_unref(task);
        return;
    }
    g_task_set_task_data(task, served, nullptr);
    writeCountedChunk(stream, task);
}

gboolean countingProviderWriteFinish(GdkContentProvider*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_boolean(G_TASK(result), error);
}

void countingProviderFinalize(GObject* object)
{
    delete reinterpret_cast<CountingProvider*>(object)->served;
    G_OBJECT_CLASS(counting_provider_parent_class)->finalize(object);
}

void counting_provider_class_init(CountingProviderClass* type)
{
    G_OBJECT_CLASS(type)->finalize = countingProviderFinalize;
    auto* provider = GDK_CONTENT_PROVIDER_CLASS(type);
    provider->ref_formats = countingProviderFormats;
    provider->write_mime_type_async = countingProviderWrite;
    provider->write_mime_type_finish = countingProviderWriteFinish;
}

void counting_provider_init(CountingProvider*)
{
}

// Puts `text` on the clipboard of `display`, counted.
std::shared_ptr<ServedText> copyCounted(GdkDisplay* display, std::string text)
{
    auto served = std::make_shared<ServedText>();
    served->text = std::move(text);
    auto* provider = static_cast<CountingProvider*>(g_object_new(counting_provider_get_type(), nullptr));
    provider->served = new std::shared_ptr<ServedText>(served);
    gdk_clipboard_set_content(gdk_display_get_clipboard(display), GDK_CONTENT_PROVIDER(provider));
    g_object_unref(provider);
    return served;
}

} // namespace
} // namespace quillet::test
