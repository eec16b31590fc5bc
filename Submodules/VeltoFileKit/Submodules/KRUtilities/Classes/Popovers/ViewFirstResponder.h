#pragma once

class QWidget;

// The first responder inside `view`: `view` itself when it is, else the first found depth first among its
// subviews in order; none when there is none.
QWidget *findFirstResponder(QWidget *view);
