#pragma once

#include "RecordTypes.h"

#include <QDate>
#include <QHash>
#include <QPointer>
#include <QWidget>

class PhotoViewer;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class ThumbnailLoader;

namespace records {
class StationDatabase;
}

// The captures of one examination (or of a day that belong to none) as a row of
// thumbnails, newest first. A click shows a photo large or plays a video; photos
// can be marked for the report (at most four, kept in the order they were marked);
// a capture can be deleted, which moves its file to the trash.
class CaptureStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxMarked = 4;

    explicit CaptureStrip(records::StationDatabase *database, QWidget *parent = nullptr);

    // What the strip shows; each reads the database at once. A new strip follows the
    // open examination but shows nothing until the first refresh().
    // The open examination's captures, or today's unassigned ones when none is open.
    void showOpenExamination();
    void showExamination(qint64 examinationId); // 0: nothing
    void showUnassigned(const QDate &day);

    // The captures shown, newest first.
    QList<records::Capture> captures() const { return m_captures; }
    // Absolute paths of the marked photos, in the order they were marked.
    QStringList markedPaths() const { return m_marked; }
    ThumbnailLoader *thumbnails() const { return m_loader; }

public slots:
    // Reads the captures again; marks stay on the photos still shown.
    void refresh();
    void clearMarks();
    // Opens a capture: a photo in the viewer, a video with the desktop's player.
    void openCapture(qint64 captureId);
    // Asks, then moves the capture's file to the trash (the row stays, marked deleted).
    void deleteCapture(qint64 captureId);

signals:
    void markedChanged(const QStringList &paths);
    void captureDeleted(qint64 captureId);

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class Mode
    {
        OpenExamination,
        Examination,
        Unassigned
    };
    struct Tile
    {
        QWidget *frame = nullptr;
        QToolButton *picture = nullptr;
        QLabel *timeLabel = nullptr;
        QLabel *lengthLabel = nullptr;
        QCheckBox *markBox = nullptr;
        QToolButton *deleteButton = nullptr;
    };

    Tile makeTile(const records::Capture &capture);
    void setMark(const QString &path, bool marked);
    void updateMarkBoxes();
    void showThumbnail(const QString &path, const QImage &image, qint64 videoLengthMs);
    void setPicture(const Tile &tile, const records::Capture &capture, const QImage &image);
    void retranslate();
    void fitHeight();

    records::StationDatabase *m_database;
    Mode m_mode = Mode::OpenExamination;
    qint64 m_examinationId = 0;
    QDate m_day;
    QList<records::Capture> m_captures;
    QHash<qint64, Tile> m_tiles;
    QStringList m_marked;
    ThumbnailLoader *m_loader;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
    QLabel *m_emptyLabel;
    QWidget *m_probe = nullptr; // a hidden tile, measured for the strip's height
    QPointer<PhotoViewer> m_viewer;
};
