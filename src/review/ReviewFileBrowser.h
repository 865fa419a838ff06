#pragma once

#include <optional>
#include <string>

namespace quillet {

// The changed-file sidebar's outline, as the review model and the self-check
// modes see it: the outline registers itself with the model (weakly), so
// rows can be read and driven without knowing any widget type. Rows are
// counted over what is visible: the children of a collapsed folder have no
// row.
class ReviewFileBrowser {
public:
    struct Row {
        std::string path;
        bool folder = false;
    };

    virtual ~ReviewFileBrowser() = default;
    // Mirrors the model's tree, folder state and selection into the outline.
    virtual void update() = 0;
    virtual int rowCount() const = 0;
    virtual std::optional<Row> rowAt(int row) const = 0;
    // The visible row of a file or folder path; none when hidden or absent.
    virtual std::optional<int> rowOf(const std::string& path, bool folder) const = 0;
    virtual bool isRowExpanded(int row) const = 0;
    virtual std::optional<int> selectedRow() const = 0;
    // As if the reviewer clicked the row or its disclosure triangle: the
    // change is reported to the model.
    virtual void selectRow(int row) = 0;
    virtual void setRowExpanded(int row, bool expanded) = 0;
};

} // namespace quillet
