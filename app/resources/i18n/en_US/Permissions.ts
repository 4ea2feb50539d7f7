<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Permissions</name>
    <message>
        <source>格式化存储</source>
        <translation>format the storage</translation>
    </message>
    <message>
        <source>更改 PACS 设置</source>
        <translation>change the PACS settings</translation>
    </message>
    <message>
        <source>更改 TCP 设置</source>
        <translation>change the TCP settings</translation>
    </message>
    <message>
        <source>更改摄像头设置</source>
        <translation>change the camera settings</translation>
    </message>
    <message>
        <source>更改按键设置</source>
        <translation>change the key settings</translation>
    </message>
    <message>
        <source>管理账户</source>
        <translation>manage the accounts</translation>
    </message>
    <message>
        <source>删除已报告检查的内容</source>
        <translation>delete from a reported examination</translation>
    </message>
    <message>
        <source>管理员</source>
        <translation>administrator</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>operator</translation>
    </message>
    <message>
        <source>只有管理员可以%1。当前登录的是操作员。</source>
        <translation>Only an administrator may %1. The user logged in is an operator.</translation>
    </message>
    <message>
        <source>权限不足</source>
        <translation>Not permitted</translation>
    </message>
</context>
</TS>
