/*
 * Turns a DicomError's kind and detail into the message shown to the user: each kind picks its own
 * sentence through tr and fills in the detail as its one argument, so the text is only built when
 * shown and follows the current interface language.
 */
#include "DicomError.h"

QString DicomError::text() const
{
    switch (kind) {
    // No error gives empty text, matching isError() being false.
    case None:
        return QString();
    case BadSettings:
        return tr("设置有误: %1").arg(detail);
    case ConnectFailed:
        return tr("无法连接到 %1，请检查主机和端口，以及对方是否在运行").arg(detail);
    case Rejected:
        return tr("%1 拒绝了连接，请检查本机和对方的 AE 名称").arg(detail);
    case CalledAeUnknown:
        return tr("对方不认识被叫 AE 名称 \"%1\"，请检查对方的 AE 名称").arg(detail);
    case CallingAeUnknown:
        return tr("对方不认识本机 AE 名称 \"%1\"，请让管理员登记本机").arg(detail);
    case NotSupported:
        return tr("对方不提供此服务: %1，请让管理员检查对方对本机的设置").arg(detail);
    case Timeout:
        return tr("%1 没有及时应答，请检查主机和端口，以及网络是否通畅").arg(detail);
    case Protocol:
        return tr("%1 的应答不是 DICOM，请检查主机、端口和 AE 名称，以及对方是否要求 TLS "
                  "(证书)")
            .arg(detail);
    case StoreFailed:
        return tr("存档拒收对象 (状态 %1)，请让管理员查看存档的日志").arg(detail);
    case FindFailed:
        return tr("工作列表查询失败 (状态 %1)").arg(detail);
    case FileUnreadable:
        return tr("无法读取文件 %1").arg(detail);
    case WriteFailed:
        return tr("无法写入文件 %1").arg(detail);
    case Cancelled:
        return tr("与 %1 的通信已取消").arg(detail);
    case Certificate:
        return tr("证书问题: %1").arg(detail);
    }
    // Every enum value returns above, so this is reached only for a kind outside the enum, which
    // reads as empty text like None.
    return QString();
}
