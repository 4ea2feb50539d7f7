#pragma once

#include "DicomError.h"
#include "DicomObjects.h"
#include "ExamInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class OutboxSender;
class QThread;

// Turns an examination's recordings into Video Endoscopic Image objects in the
// outbox, one at a time on a thread of its own at the lowest priority, so the
// capture, the live picture, photos and reports never wait for it. What is
// queued and not yet written when the station closes is dropped (the report's
// next save queues it again).
class VideoSender : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        QString recording; // the AVI
        ExamInfo exam;
        DicomObjects::Instance instance;
    };

    // `sender`, when given, is told to send each object once it is in the outbox.
    VideoSender(const QString &outboxFolder, OutboxSender *sender, QObject *parent = nullptr);
    ~VideoSender() override;

    void queue(const Job &job);
    // Queued or being transcoded.
    int pending() const;

signals:
    // `object` is the outbox file, empty on an error.
    void finished(const QString &recording, const QString &object, const DicomError &error);

private:
    struct Shared;
    std::shared_ptr<Shared> d;
    QThread *m_thread = nullptr;
    QPointer<OutboxSender> m_sender;
};
