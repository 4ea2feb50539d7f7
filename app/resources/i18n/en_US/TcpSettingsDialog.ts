<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>TcpSettingsDialog</name>
    <message>
        <source>TCP 服务端设置</source>
        <translation>TCP Server Settings</translation>
    </message>
    <message>
        <source>监听端口:</source>
        <translation>Listen Port:</translation>
    </message>
    <message>
        <source>启动服务</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止服务</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>服务器未启动</source>
        <translation>Server Stopped</translation>
    </message>
    <message>
        <source>运行中 (端口: %1)</source>
        <translation>Running (Port: %1)</translation>
    </message>
    <message>
        <source>客户端: %1</source>
        <translation>Clients: %1</translation>
    </message>
    <message>
        <source>通信日志:</source>
        <translation>Log:</translation>
    </message>
    <message>
        <source>服务器已启动，端口: %1</source>
        <translation>Server started on port %1</translation>
    </message>
    <message>
        <source>服务器已停止</source>
        <translation>Server stopped</translation>
    </message>
    <message>
        <source>客户端已连接</source>
        <translation>Client connected</translation>
    </message>
    <message>
        <source>客户端已断开</source>
        <translation>Client disconnected</translation>
    </message>
    <message>
        <source>收到消息</source>
        <translation>Message received</translation>
    </message>
    <message>
        <source>收到消息 (共 %1 字符)</source>
        <translation>Message received (%1 characters)</translation>
    </message>
    <message>
        <source>客户端过多，已关闭连接</source>
        <translation>Too many clients, connection closed</translation>
    </message>
    <message>
        <source>客户端空闲超时，已关闭连接</source>
        <translation>Client idle too long, connection closed</translation>
    </message>
    <message>
        <source>拒绝连接</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>客户端: 0</source>
        <translation>Clients: 0</translation>
    </message>
</context>
</TS>
