#pragma once

class QPushButton;
class QString;

// Gives a flat button a square picture of `side` pixels from the resources.
namespace ButtonImage {

void set(QPushButton *button, const QString &path, int side);

} // namespace ButtonImage
