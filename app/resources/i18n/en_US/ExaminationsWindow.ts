<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ExaminationsWindow</name>
    <message>
        <source>进行中</source>
        <translation>In progress</translation>
    </message>
    <message>
        <source>%1 的拍摄: %2</source>
        <translation>Captures of %1: %2</translation>
    </message>
    <message>
        <source>选择一项检查查看它的拍摄</source>
        <translation>Select an examination to see its captures</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>报告文件不在: %1</source>
        <translation>The report file is not there: %1</translation>
    </message>
    <message>
        <source>无法打开报告: %1</source>
        <translation>Cannot open the report: %1</translation>
    </message>
    <message>
        <source>%1 没有未归档的拍摄</source>
        <translation>No unassigned captures on %1</translation>
    </message>
    <message>
        <source>归入检查</source>
        <translation>Assign to examination</translation>
    </message>
    <message>
        <source>把 %1 的 %2 个未归档拍摄归入 %3 的检查?</source>
        <translation>Assign the %2 unassigned captures of %1 to the examination of %3?</translation>
    </message>
    <message>
        <source>只归入了 %1 / %2 个拍摄: %3</source>
        <translation>Only %1 of %2 captures assigned: %3</translation>
    </message>
    <message>
        <source>已归入 %1 个拍摄</source>
        <translation>%1 captures assigned</translation>
    </message>
    <message>
        <source>导出到文件夹</source>
        <translation>Export to folder</translation>
    </message>
    <message>
        <source>正在导出到 %1 ...</source>
        <translation>Exporting to %1 ...</translation>
    </message>
    <message>
        <source>导出失败: %1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>已导出 %1 个文件到 %2</source>
        <translation>Exported %1 files to %2</translation>
    </message>
    <message>
        <source>缺失 %1 个: %2</source>
        <translation>Missing %1: %2</translation>
    </message>
    <message>
        <source>校验和不符 %1 个 (仍已复制): %2</source>
        <translation>Checksum changed on %1 (copied anyway): %2</translation>
    </message>
    <message>
        <source>检查记录</source>
        <translation>Examinations</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>患者 ID</source>
        <translation>Patient ID</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>性别</source>
        <translation>Sex</translation>
    </message>
    <message>
        <source>年龄</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>检查号</source>
        <translation>Accession No.</translation>
    </message>
    <message>
        <source>打开报告</source>
        <translation>Open report</translation>
    </message>
    <message>
        <source>重新发送到归档</source>
        <translation>Send to archive again</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>匿名导出...</source>
        <translation>Export anonymised...</translation>
    </message>
    <message>
        <source>姓名和患者 ID 换成化名, 不含报告; 只有本工作站能对应回患者</source>
        <translation>Name and patient ID replaced by a pseudonym, no report; only this station can tell whom it stands for</translation>
    </message>
    <message>
        <source>已匿名: 患者记为 %1, 未包含报告 %2 个</source>
        <translation>Anonymised: the patient is %1, %2 reports left out</translation>
    </message>
    <message>
        <source>归入当天未归档的拍摄</source>
        <translation>Assign the day&apos;s unassigned</translation>
    </message>
    <message>
        <source>未归档拍摄的日期</source>
        <translation>Day of the unassigned captures</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>已报告</source>
        <translation>Reported</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
</context>
</TS>
