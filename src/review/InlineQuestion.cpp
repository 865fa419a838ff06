/*
 * Turns an inline question into the page's JSON card, with all six keys written even when their
 * text is empty.
 */
#include "review/InlineQuestion.h"

namespace quillet {

nlohmann::json InlineQuestion::toJson() const
{
    return nlohmann::json{{"kind", kind},         {"id", id},         {"selection", selection.toJson()},
                          {"question", question}, {"answer", answer}, {"status", status}};
}

} // namespace quillet
