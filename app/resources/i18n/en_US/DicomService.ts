<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>DicomService</name>
    <message>
        <source>PACS: 没有待发送的对象</source>
        <translation>PACS: nothing waiting to be sent</translation>
    </message>
    <message>
        <source>PACS: %1 个对象等待发送</source>
        <translation>PACS: %1 object(s) waiting to be sent</translation>
    </message>
    <message>
        <source>，上次错误: %1</source>
        <translation>; last error: %1</translation>
    </message>
    <message>
        <source>PACS: 未设置存档，报告不发送</source>
        <translation>PACS: no archive set, reports are not sent</translation>
    </message>
    <message>
        <source>，%1 个等待存档确认</source>
        <translation>; %1 awaiting the archive&apos;s commitment</translation>
    </message>
    <message>
        <source>，%1 个被存档拒绝</source>
        <translation>; %1 refused by the archive</translation>
    </message>
    <message>
        <source>，无法接收存档确认: %1</source>
        <translation>; cannot take the archive&apos;s commitment reports: %1</translation>
    </message>
</context>
</TS>
