#include "window/EncodedPush.h"

namespace quillet {

EncodedPush EncodedPush::encode(const nlohmann::json& message)
{
    using Json = nlohmann::json;
    EncodedPush push;
    if (const auto type = message.find("type"); type != message.end() && type->is_string()) {
        push.type = type->get<std::string>();
    }
    if (push.type == "snapshot") {
        const auto diff = message.find("diff");
        push.showsFiles = diff != message.end() && diff->is_object() && diff->contains("files")
            && !(*diff)["files"].empty();
    } else if (push.type == "focusFile") {
        push.focusPath = message.value("path", std::string());
    }
    push.text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    return push;
}

} // namespace quillet
