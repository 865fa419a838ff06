/*
 * Builds a diff payload from JSON parse events, decoding each element of "files" as soon as it
 * closes so that the array need not be held as one JSON tree. Other members are built as trees,
 * collected, and decoded together when the payload object closes. Depth 0 is outside the payload,
 * 1 inside it and 2 inside the streamed array. Decoding failures are stored while events keep
 * coming, and `take` throws them.
 */
#include "core/DiffPayloadReader.h"

#include "core/JsonDecode.h"

namespace quillet {

void DiffPayloadReader::null()
{
    scalar([](JsonValueReader& tree) { tree.null(); });
}

void DiffPayloadReader::boolean(bool value)
{
    scalar([&](JsonValueReader& tree) { tree.boolean(value); });
}

void DiffPayloadReader::integer(std::int64_t value)
{
    scalar([&](JsonValueReader& tree) { tree.integer(value); });
}

void DiffPayloadReader::unsignedInteger(std::uint64_t value)
{
    scalar([&](JsonValueReader& tree) { tree.unsignedInteger(value); });
}

void DiffPayloadReader::real(double value)
{
    scalar([&](JsonValueReader& tree) { tree.real(value); });
}

void DiffPayloadReader::string(std::string&& value)
{
    scalar([&](JsonValueReader& tree) { tree.string(std::move(value)); });
}

void DiffPayloadReader::startObject()
{
    open(true);
}

void DiffPayloadReader::key(std::string&& name)
{
    // Inside a value being built, a key belongs to that value's tree and must not replace the
    // payload's member name.
    if (m_building) {
        if (!m_skipping) {
            m_tree.key(std::move(name));
        }
        return;
    }
    // A member of the payload. A repeated "files" replaces the earlier one,
    // with its records and its failure.
    if (name == "files") {
        m_files.clear();
        m_filesFailure = nullptr;
        // Cleared so that a later "files" that is not an array is left to the payload's decoder.
        m_filesStreamed = false;
        m_fileIndex = 0;
        m_members.erase("files");
    }
    m_memberKey = std::move(name);
}

void DiffPayloadReader::endObject()
{
    close(true);
}

void DiffPayloadReader::startArray()
{
    open(false);
}

void DiffPayloadReader::endArray()
{
    close(false);
}

DiffPayload DiffPayloadReader::take()
{
    // A stored failure stays and is thrown again on a second call. A payload is moved out, so a
    // second call without a new document throws the error below.
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    if (!m_payload) {
        throw DecodingError("The data isn't valid JSON.");
    }
    DiffPayload payload = std::move(*m_payload);
    m_payload.reset();
    return payload;
}

template <class Deliver>
void DiffPayloadReader::scalar(Deliver&& deliver)
{
    if (m_building) {
        if (!m_skipping) {
            deliver(m_tree);
        }
        return;
    }
    // Outside a built value, a scalar is a complete value in itself, so building starts and ends
    // around this one event.
    startBuilding();
    if (!m_skipping) {
        deliver(m_tree);
    }
    built();
}

void DiffPayloadReader::open(bool object)
{
    if (!m_building) {
        if (m_depth == 0 && object) {
            beginPayload();
            m_depth = 1;
            return;
        }
        // Only an array directly under the payload's "files" key is streamed; anything else there
        // is built as an ordinary member.
        if (m_depth == 1 && !m_inFiles && !object && m_memberKey == "files") {
            m_inFiles = true;
            m_filesStreamed = true;
            m_members["files"] = nlohmann::json::array();
            m_depth = 2;
            return;
        }
        startBuilding();
    }
    // Counted even while skipping, or the end of the skipped value could not be found.
    ++m_depth;
    if (!m_skipping) {
        if (object) {
            m_tree.startObject();
        } else {
            m_tree.startArray();
        }
    }
}

void DiffPayloadReader::close(bool object)
{
    --m_depth;
    if (m_building) {
        if (!m_skipping) {
            if (object) {
                m_tree.endObject();
            } else {
                m_tree.endArray();
            }
        }
        // The value ends when the depth is back where it began. A file object starts with base 2,
        // raises the depth to 3 and is complete when its close returns it to 2.
        if (m_depth == m_base) {
            built();
        }
        return;
    }
    if (m_inFiles) {
        m_inFiles = false;
        return;
    }
    finishPayload();
}

void DiffPayloadReader::startBuilding()
{
    // A value starting at depth 0 is a root that is not an object. `beginPayload` has not run for
    // it, so the previous document's state is cleared here.
    if (m_depth == 0) {
        reset();
    }
    m_building = true;
    m_base = m_depth;
    // One bad file fails the whole payload, so the elements after it are passed over without
    // building their trees.
    m_skipping = m_inFiles && m_filesFailure;
}

void DiffPayloadReader::built()
{
    m_building = false;
    if (m_skipping) {
        m_skipping = false;
        ++m_fileIndex;
        return;
    }
    nlohmann::json value = m_tree.take();
    if (m_base == 0) {
        // Not an object: the payload's decoder gives the failure.
        m_received = true;
        try {
            m_payload = DiffPayload::fromJson(std::move(value));
        } catch (const DecodingError&) {
            m_failure = std::current_exception();
        }
    } else if (m_inFiles) {
        fileBuilt(std::move(value));
    } else {
        m_members[m_memberKey] = std::move(value);
    }
}

void DiffPayloadReader::fileBuilt(nlohmann::json element)
{
    // Named exactly as required<std::vector<DiffFile>>(payload, "files")
    // names the failure of this element.
    const std::size_t index = m_fileIndex++;
    // For the third element the failure's path is "files", then "[2]". It is kept and not thrown,
    // so the rest of the document can still be read.
    try {
        m_files.push_back(json_detail::within("files", [&] {
            return json_detail::within("[" + std::to_string(index) + "]",
                                       [&] { return decodeJson<DiffFile>(element); });
        }));
    } catch (const DecodingError&) {
        m_filesFailure = std::current_exception();
        // Swapping with an empty vector also gives back the memory, which `clear` would keep.
        std::vector<DiffFile>().swap(m_files);
    }
}

void DiffPayloadReader::beginPayload()
{
    reset();
    m_members = nlohmann::json::object();
}

void DiffPayloadReader::finishPayload()
{
    m_received = true;
    try {
        // The members in the payload decoder's order: "scopeKey" and "patch"
        // fail before "files" does, as they do there.
        DiffPayload payload = DiffPayload::fromJson(std::move(m_members));
        // If "files" was missing or not an array, the decoder above has already dealt with it.
        if (m_filesStreamed) {
            if (m_filesFailure) {
                std::rethrow_exception(m_filesFailure);
            }
            payload.files = std::move(m_files);
        }
        m_payload = std::move(payload);
    } catch (const DecodingError&) {
        m_failure = std::current_exception();
    }
    m_members = nullptr;
    m_files.clear();
}

// Leaves the depth and the building flags alone: both callers run it at depth 0 and set what they
// need right after.
void DiffPayloadReader::reset()
{
    m_members = nullptr;
    m_memberKey.clear();
    m_inFiles = false;
    m_filesStreamed = false;
    m_fileIndex = 0;
    m_files.clear();
    m_filesFailure = nullptr;
    m_received = false;
    m_payload.reset();
    m_failure = nullptr;
}

} // namespace quillet
