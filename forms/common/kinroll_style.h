#pragma once

class QStyle;

namespace kinroll {

// The style every window is drawn in: Fusion, which honours a button's back colour,
// with a focus frame on buttons, boxes and lists that stands out on the panel colour and on
// the red highlight alike.
QStyle *createKinrollStyle();

} // namespace kinroll
