<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CaptureLabel</name>
    <message>
        <source>正在录像: %1:%2:%3</source>
        <translation>Recording: %1:%2:%3</translation>
    </message>
</context>
</TS>
