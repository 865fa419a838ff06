#pragma once

// The diff's records read straight from the parser's events, for the
// get_diff result of a large pull request: the tree of every file's record
// (several times the size of the records) is never built. Only one file's
// record is held as JSON at a time, and freed once decoded.

#include "core/DiffRecords.h"
#include "core/JsonParse.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Decodes the value it is given as DiffPayload::fromJson(nlohmann::json&&)
// would: the same payload, or the same DecodingError with the same message
// for a value that is not one. A second value replaces the first, as a
// repeated member does in a parsed tree.
class DiffPayloadReader final : public JsonValueReader {
public:
    void null() override;
    void boolean(bool value) override;
    void integer(std::int64_t value) override;
    void unsignedInteger(std::uint64_t value) override;
    void real(double value) override;
    void string(std::string&& value) override;
    void startObject() override;
    void key(std::string&& name) override;
    void endObject() override;
    void startArray() override;
    void endArray() override;

    // Whether a whole value has been read.
    bool received() const noexcept { return m_received; }
    // The payload read; throws the decoding error of a value that is not one.
    DiffPayload take();

private:
    template <class Deliver>
    void scalar(Deliver&& deliver);
    void open(bool object);
    void close(bool object);
    // A value the reader keeps as JSON starts at the current depth: the
    // value itself when it is not an object, a member of the payload, or an
    // element of the files array.
    void startBuilding();
    void built();
    void beginPayload();
    void finishPayload();
    void fileBuilt(nlohmann::json element);
    void reset();

    // How many arrays and objects of the value are open.
    std::size_t m_depth = 0;
    // Whether a value kept as JSON is being read, the depth it started at,
    // and whether it is read only to be passed over (an element after a
    // file that failed: the list's decoder stops at the first failure).
    bool m_building = false;
    std::size_t m_base = 0;
    bool m_skipping = false;
    JsonTreeReader m_tree;

    // The payload's members read so far, "files" as an empty array while
    // its elements are decoded one by one.
    nlohmann::json m_members;
    std::string m_memberKey;
    bool m_inFiles = false;
    // The last "files" member was an array, decoded element by element.
    bool m_filesStreamed = false;
    std::size_t m_fileIndex = 0;
    std::vector<DiffFile> m_files;
    // The first element's failure, named as the list's decoder names it.
    std::exception_ptr m_filesFailure;

    bool m_received = false;
    std::optional<DiffPayload> m_payload;
    std::exception_ptr m_failure;
};

} // namespace quillet
