/*
 * Fills a wait request and derives the wait window's caption and position from it. A request
 * without both coordinates holds kNoPosition in each and is centred on the screen; otherwise the
 * window sits at a fixed offset from the given point, rounded half to even.
 */
#include "core/WaitRequest.h"

namespace core {

void FillWaitRequest(WaitRequest& request, Device device, std::optional<float> left,
                     std::optional<float> top, bool updating) {
    if (left && top) {
        request.left = *left;
        request.top = *top;
    } else {
        request.left = kNoPosition;
        request.top = kNoPosition;
    }
    request.updating = updating;
    request.device = device;
}

const wchar_t* WaitCaption(const WaitRequest& request) {
    return request.updating ? kTextUpdating : kTextConnecting;
}

Position WaitWindowPosition(const WaitRequest& request, double screenWidth, double screenHeight,
                            double windowWidth, double windowHeight) {
    // Testing left alone is enough, because FillWaitRequest always sets left and top to
    // kNoPosition together.
    if (request.left == kNoPosition)
        return CenteredPosition(screenWidth, screenHeight, windowWidth, windowHeight);
    return {RoundHalfEven(request.left + kWaitOffsetLeft), RoundHalfEven(request.top + kWaitOffsetTop)};
}

}  // namespace core
