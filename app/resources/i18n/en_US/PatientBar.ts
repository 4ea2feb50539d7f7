<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>PatientBar</name>
    <message>
        <source>ID: %1</source>
        <translation>ID: %1</translation>
    </message>
    <message>
        <source>无检查</source>
        <translation>No examination</translation>
    </message>
    <message>
        <source>今日未归档拍摄: %1</source>
        <translation>Unassigned today: %1</translation>
    </message>
    <message>
        <source>新建检查</source>
        <translation>New examination</translation>
    </message>
    <message>
        <source>结束检查</source>
        <translation>End examination</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>检查记录</source>
        <translation>Examinations</translation>
    </message>
</context>
</TS>
