#pragma once

// What the source files of the review web view share: the link a push's
// completion holds to its view, and the pool's list of the views alive.

#include "window/ReviewWebView.h"

namespace quillet {

// Cleared when the view goes: a push's completion may outlive it.
struct ReviewWebView::Link {
    ReviewWebView* view = nullptr;
};

// Every view is in the pool's list of views from its construction to its
// destruction (window/ReviewWebViewPool.cpp).
void enterReviewWebViewPool(ReviewWebView* view);
void leaveReviewWebViewPool(ReviewWebView* view);

} // namespace quillet
