<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>WorkDir</name>
    <message>
        <source>未指定工作目录 (%1 DIR)</source>
        <translation>No working folder given (%1 DIR)</translation>
    </message>
    <message>
        <source>无法创建工作目录: %1</source>
        <translation>Cannot create the working folder: %1</translation>
    </message>
    <message>
        <source>无法复制出厂设置 %1 到 %2</source>
        <translation>Cannot copy the factory settings %1 to %2</translation>
    </message>
    <message>
        <source>无法进入工作目录: %1</source>
        <translation>Cannot enter the working folder: %1</translation>
    </message>
    <message>
        <source>工作目录</source>
        <translation>Working folder</translation>
    </message>
</context>
</TS>
