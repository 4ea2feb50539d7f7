<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>PacsSettingsDialog</name>
    <message>
        <source>PACS 设置</source>
        <translation>PACS Settings</translation>
    </message>
    <message>
        <source>存档与工作列表</source>
        <translation>Archive and worklist</translation>
    </message>
    <message>
        <source>存储确认与 MPPS</source>
        <translation>Commitment and MPPS</translation>
    </message>
    <message>
        <source>TLS 与视频</source>
        <translation>TLS and video</translation>
    </message>
    <message>
        <source>本机 AE 名称:</source>
        <translation>Station AE title:</translation>
    </message>
    <message>
        <source>存档主机:</source>
        <translation>Archive host:</translation>
    </message>
    <message>
        <source>存档端口:</source>
        <translation>Archive port:</translation>
    </message>
    <message>
        <source>存档 AE 名称:</source>
        <translation>Archive AE title:</translation>
    </message>
    <message>
        <source>工作列表主机:</source>
        <translation>Worklist host:</translation>
    </message>
    <message>
        <source>工作列表端口:</source>
        <translation>Worklist port:</translation>
    </message>
    <message>
        <source>工作列表 AE 名称:</source>
        <translation>Worklist AE title:</translation>
    </message>
    <message>
        <source>医院名称:</source>
        <translation>Institution:</translation>
    </message>
    <message>
        <source>UID 根:</source>
        <translation>UID root:</translation>
    </message>
    <message>
        <source>测试存档连接</source>
        <translation>Test archive connection</translation>
    </message>
    <message>
        <source>测试工作列表连接</source>
        <translation>Test worklist connection</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>UID 根 &quot;%1&quot; 无效: 只能由数字和点组成，最多 30 个字符</source>
        <translation>The UID root &quot;%1&quot; is invalid: digits and dots only, at most 30 characters</translation>
    </message>
    <message>
        <source>设置无法写入 station.ini</source>
        <translation>The settings cannot be written to station.ini</translation>
    </message>
    <message>
        <source>设置已保存</source>
        <translation>Settings saved</translation>
    </message>
    <message>
        <source>正在测试 %1 ...</source>
        <translation>Testing %1 ...</translation>
    </message>
    <message>
        <source>连接失败: %1</source>
        <translation>Connection failed: %1</translation>
    </message>
    <message>
        <source>连接成功: %1 (%2) 已应答</source>
        <translation>Connected: %1 (%2) answered</translation>
    </message>
    <message>
        <source>存储确认: 存档确认保存后才从发件箱删除</source>
        <translation>Storage commitment: objects leave the outbox only once the archive commits to them</translation>
    </message>
    <message>
        <source>存储确认接收端口:</source>
        <translation>Commitment report port:</translation>
    </message>
    <message>
        <source>MPPS 主机:</source>
        <translation>MPPS host:</translation>
    </message>
    <message>
        <source>MPPS 端口:</source>
        <translation>MPPS port:</translation>
    </message>
    <message>
        <source>MPPS AE 名称:</source>
        <translation>MPPS AE title:</translation>
    </message>
    <message>
        <source>TLS 加密连接 (存档、工作列表与 MPPS)</source>
        <translation>TLS encrypted connections (archive, worklist and MPPS)</translation>
    </message>
    <message>
        <source>本机证书:</source>
        <translation>Station certificate:</translation>
    </message>
    <message>
        <source>PEM 文件路径</source>
        <translation>PEM file path</translation>
    </message>
    <message>
        <source>本机私钥:</source>
        <translation>Station private key:</translation>
    </message>
    <message>
        <source>受信任的证书:</source>
        <translation>Trusted certificates:</translation>
    </message>
    <message>
        <source>PEM 文件路径 (对方的 CA 证书)</source>
        <translation>PEM file path (the peer's CA certificate)</translation>
    </message>
    <message>
        <source>检查录像也发送到存档 (H.264)</source>
        <translation>Also send the examination's recordings to the archive (H.264)</translation>
    </message>
    <message>
        <source>TLS 需要受信任的证书 (对方的 CA 证书)</source>
        <translation>TLS needs trusted certificates (the peer's CA certificate)</translation>
    </message>
    <message>
        <source>本机证书与本机私钥须同时设置</source>
        <translation>Set the station certificate and the station private key together</translation>
    </message>
</context>
</TS>
