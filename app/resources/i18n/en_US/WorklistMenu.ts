<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>WorklistMenu</name>
    <message>
        <source>正在查询工作列表...</source>
        <translation>Asking the worklist...</translation>
    </message>
    <message>
        <source>工作列表不可用: %1</source>
        <translation>Worklist unavailable: %1</translation>
    </message>
    <message>
        <source>工作列表中今天没有患者</source>
        <translation>No patients in today's worklist</translation>
    </message>
    <message>
        <source>缺少或有误: %1</source>
        <translation>Missing or malformed: %1</translation>
    </message>
    <message>
        <source>输入患者...</source>
        <translation>Type the patient...</translation>
    </message>
</context>
</TS>
