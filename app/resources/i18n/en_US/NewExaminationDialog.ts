<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>NewExaminationDialog</name>
    <message>
        <source>新建检查</source>
        <translation>New examination</translation>
    </message>
    <message>
        <source>从工作列表选择...</source>
        <translation>From the worklist...</translation>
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
        <source>性别</source>
        <translation>Sex</translation>
    </message>
    <message>
        <source>出生日期</source>
        <translation>Birth date</translation>
    </message>
    <message>
        <source>年龄 (岁)</source>
        <translation>Age (years)</translation>
    </message>
    <message>
        <source>无出生日期时填写</source>
        <translation>When the birth date is not known</translation>
    </message>
    <message>
        <source>开始检查</source>
        <translation>Start examination</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请填写患者姓名</source>
        <translation>Please type the patient&apos;s name</translation>
    </message>
    <message>
        <source>请填写患者 ID</source>
        <translation>Please type the patient ID</translation>
    </message>
    <message>
        <source>出生日期无效: %1 (格式 yyyy-MM-dd)</source>
        <translation>Invalid birth date: %1 (format yyyy-MM-dd)</translation>
    </message>
    <message>
        <source>出生日期不可能: %1</source>
        <translation>Impossible birth date: %1</translation>
    </message>
    <message>
        <source>年龄无效: %1 (0 到 %2 岁)</source>
        <translation>Invalid age: %1 (0 to %2 years)</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>检查号 %1</source>
        <translation>accession %1</translation>
    </message>
    <message>
        <source>来自工作列表</source>
        <translation>From the worklist</translation>
    </message>
</context>
</TS>
