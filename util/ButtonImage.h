#pragma once

class QLabel;
class QPushButton;
class QString;

// Gives a flat button a square picture of `side` pixels from the resources.
namespace ButtonImage {

void set(QPushButton *button, const QString &path, int side);
// Shows the picture at `path` as large as the label allows, keeping its aspect
// ratio; a picture that does not load leaves the label as it was.
void fitLabel(QLabel *label, const QString &path);

} // namespace ButtonImage
