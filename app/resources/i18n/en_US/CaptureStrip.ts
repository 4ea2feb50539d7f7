<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CaptureStrip</name>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>用于报告 (最多 %1 张)</source>
        <translation>For the report (at most %1)</translation>
    </message>
    <message>
        <source>文件缺失</source>
        <translation>File missing</translation>
    </message>
    <message>
        <source>无法读取</source>
        <translation>Cannot read</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>文件不在: %1</source>
        <translation>The file is not there: %1</translation>
    </message>
    <message>
        <source>无法启动播放器: %1</source>
        <translation>Cannot start the player: %1</translation>
    </message>
    <message>
        <source>无法读取照片: %1</source>
        <translation>Cannot read the photo: %1</translation>
    </message>
    <message>
        <source>删除视频 %1?</source>
        <translation>Delete the video %1?</translation>
    </message>
    <message>
        <source>删除照片 %1?</source>
        <translation>Delete the photo %1?</translation>
    </message>
    <message>
        <source>文件会移到存储目录的 trash 文件夹, 记录保留。</source>
        <translation>The file goes to the trash folder of the storage folder; its record stays.</translation>
    </message>
    <message>
        <source>无法删除 %1: %2</source>
        <translation>Cannot delete %1: %2</translation>
    </message>
    <message>
        <source>没有拍摄</source>
        <translation>No captures</translation>
    </message>
</context>
</TS>
