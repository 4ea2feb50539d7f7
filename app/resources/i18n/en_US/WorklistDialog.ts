<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>WorklistDialog</name>
    <message>
        <source>工作列表</source>
        <translation>Worklist</translation>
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
        <source>检查号</source>
        <translation>Accession No.</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>检查项目</source>
        <translation>Procedure</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Pick</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>缺失或有误的字段: %1</source>
        <translation>Missing or malformed fields: %1</translation>
    </message>
    <message>
        <source>正在查询工作列表...</source>
        <translation>Asking the worklist...</translation>
    </message>
    <message>
        <source>无法获取工作列表: %1
可以继续手动填写患者信息。</source>
        <translation>Cannot get the worklist: %1
The patient's details can still be typed by hand.</translation>
    </message>
    <message>
        <source>今天没有为本机安排的检查</source>
        <translation>No examinations scheduled for this station today</translation>
    </message>
    <message>
        <source>今天为本机安排的检查: %1 项</source>
        <translation>Examinations scheduled for this station today: %1</translation>
    </message>
    <message>
        <source>其中 %1 项的字段缺失或有误 (橙色，提示中列出)，选择前请核对</source>
        <translation>%1 of them have missing or malformed fields (orange, listed in the tooltip); check before picking</translation>
    </message>
</context>
</TS>
