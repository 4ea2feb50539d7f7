<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CameraControlsWidget</name>
    <message>
        <source>摄像头控制</source>
        <translation>Camera controls</translation>
    </message>
    <message>
        <source>自动曝光</source>
        <translation>Auto exposure</translation>
    </message>
    <message>
        <source>曝光</source>
        <translation>Exposure</translation>
    </message>
    <message>
        <source>增益</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>自动白平衡</source>
        <translation>Auto white balance</translation>
    </message>
    <message>
        <source>色温</source>
        <translation>Colour temperature</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>对比度</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>自动对焦</source>
        <translation>Autofocus</translation>
    </message>
    <message>
        <source>对焦</source>
        <translation>Focus</translation>
    </message>
    <message>
        <source>电源频率</source>
        <translation>Power line</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>一键白平衡</source>
        <translation>One-touch white balance</translation>
    </message>
    <message>
        <source>白平衡已保持在 %1 K</source>
        <translation>White balance held at %1 K</translation>
    </message>
    <message>
        <source>白平衡已保持</source>
        <translation>White balance held</translation>
    </message>
    <message>
        <source>摄像头不支持此项</source>
        <translation>The camera does not offer this</translation>
    </message>
    <message>
        <source>摄像头不接受该值</source>
        <translation>The camera refused this value</translation>
    </message>
    <message>
        <source>自动模式开启时不能调节</source>
        <translation>Not adjustable while automatic</translation>
    </message>
    <message>
        <source>摄像头已断开</source>
        <translation>The camera is disconnected</translation>
    </message>
    <message>
        <source>摄像头控制失败</source>
        <translation>The camera control failed</translation>
    </message>
</context>
</TS>
