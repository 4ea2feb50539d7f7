<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ReportDicomLink</name>
    <message>
        <source>工作列表</source>
        <translation>Worklist</translation>
    </message>
    <message>
        <source>同时发送未放入报告的照片</source>
        <translation>Also send photos not in the report</translation>
    </message>
    <message>
        <source>男</source>
        <translation>Male</translation>
    </message>
    <message>
        <source>女</source>
        <translation>Female</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>报告 PDF 无法读取</source>
        <translation>the report PDF cannot be read</translation>
    </message>
    <message>
        <source>PACS</source>
        <translation>PACS</translation>
    </message>
    <message>
        <source>检查未能完整放入发送队列: %1</source>
        <translation>The examination could not be fully queued for sending: %1</translation>
    </message>
</context>
</TS>
