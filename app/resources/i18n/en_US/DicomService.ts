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
</context>
</TS>
