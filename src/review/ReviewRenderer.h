#pragma once

namespace quillet {

// The diff page's side of a review window, as the review model sees it: the
// window's web-view coordinator implements it and registers itself with the
// model (weakly), so the model can ask for a state push without knowing any
// view type.
class ReviewRenderer {
public:
    virtual ~ReviewRenderer() = default;
    // Pushes the model's current state to the page; never fails.
    virtual void update() = 0;
};

} // namespace quillet
