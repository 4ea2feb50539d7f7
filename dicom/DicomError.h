#pragma once

#include <QCoreApplication>
#include <QMetaType>
#include <QString>

// Why an exchange with a DICOM peer or the outbox failed. Kept as a kind plus
// detail rather than as text, so the message follows the interface language
// whenever it is shown.
struct DicomError
{
    Q_DECLARE_TR_FUNCTIONS(DicomError)

public:
    enum Kind
    {
        None,
        BadSettings,      // detail: which setting
        ConnectFailed,    // detail: host:port (the system's reason is logged)
        Rejected,         // detail: host:port (the peer's reason is logged)
        CalledAeUnknown,  // detail: the called AE title
        CallingAeUnknown, // detail: the calling AE title
        NotSupported,     // detail: the service the peer does not offer
        Timeout,          // detail: host:port
        Protocol,         // detail: host:port (DCMTK's description is logged)
        StoreFailed,      // detail: DIMSE status in hex
        FindFailed,       // detail: DIMSE status in hex
        FileUnreadable,   // detail: file name
        WriteFailed,      // detail: file name
        Cancelled,        // detail: host:port; the station ended the exchange
        Certificate, // detail: what to check (a file, the peer's or this station's certificate)
    };

    Kind kind = None;
    QString detail;

    bool isError() const { return kind != None; }
    QString text() const;

    static DicomError make(Kind kind, const QString &detail = QString()) { return {kind, detail}; }
};

Q_DECLARE_METATYPE(DicomError)
