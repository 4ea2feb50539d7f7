<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>DocxWriter</name>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>性别</source>
        <translation>Gender</translation>
    </message>
    <message>
        <source>年龄</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>病历号</source>
        <translation>Case No.</translation>
    </message>
    <message>
        <source>科室</source>
        <translation>Department</translation>
    </message>
    <message>
        <source>床号</source>
        <translation>Bed No.</translation>
    </message>
    <message>
        <source>电话</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>检查日期</source>
        <translation>Exam Date</translation>
    </message>
    <message>
        <source>检查所见</source>
        <translation>Findings</translation>
    </message>
    <message>
        <source>诊断意见</source>
        <translation>Diagnosis</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>Conclusion</translation>
    </message>
    <message>
        <source>检查医生</source>
        <translation>Doctor</translation>
    </message>
</context>
</TS>
