#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

// One photo as large as the window allows; Esc or the close button closes it.
class PhotoViewer : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoViewer(QWidget *parent = nullptr);

    // False (and the viewer left as it was) when the file cannot be read.
    bool showPhoto(const QString &path);
    QString path() const { return m_path; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    void retranslate();

    QString m_path;
    QImage m_image;
    QLabel *m_pictureLabel;
    QLabel *m_nameLabel;
    QPushButton *m_closeButton;
};
