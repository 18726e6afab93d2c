import { useEffect, useState } from 'react';
import { getDevices, getShareLog, getUsageJournal, getVaultStats } from '../api/commands';
import { ageText } from '../workspace/tree';
import { CountTabs, Figure, quietly } from './tools';

interface ShareEntry {
  timestamp: string;
  item_title: string;
  share_type: string;
  recipient: string;
  accessed: boolean;
  revoked: boolean;
}
interface UsageEntry {
  timestamp: string;
  page_path: string;
  label: string;
  action: string;
  source: string;
  domain: string | null;
}
interface Device {
  device_id: string;
  device_name: string;
  os: string;
  device_type: string;
  first_seen: string;
  last_seen: string;
  biometric_enrolled: boolean;
  is_current: boolean;
}
interface Snapshot {
  timestamp: string;
  total_pages: number;
  total_secrets: number;
  total_folders: number;
  folder_counts: { folder: string; count: number }[];
}
type Tab = 'shares' | 'usage' | 'devices' | 'stats';

const dateText = (iso: string) => {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? iso : new Date(t).toLocaleDateString();
};
const deviceIcon = (type: string) => (type === 'desktop' ? '🖥️' : type === 'mobile' ? '📱' : '🌐');

export function ActivitySettings() {
  const [tab, setTab] = useState<Tab>('shares');
  const [shares, setShares] = useState<ShareEntry[]>([]);
  const [usage, setUsage] = useState<UsageEntry[]>([]);
  const [devices, setDevices] = useState<Device[]>([]);
  const [snapshots, setSnapshots] = useState<Snapshot[]>([]);
  useEffect(() => {
    quietly<ShareEntry>(getShareLog).then((l) => setShares([...l].reverse()));
    quietly<UsageEntry>(getUsageJournal).then((l) => setUsage([...l].reverse().slice(0, 100)));
    quietly<Device>(getDevices, (v) => (Array.isArray(v) ? v : (v as { devices?: unknown })?.devices)).then(setDevices);
    quietly<Snapshot>(getVaultStats, (v) => (Array.isArray(v) ? v : (v as { snapshots?: unknown })?.snapshots)).then(setSnapshots);
  }, []);
  const tabs: [Tab, string, number][] = [
    ['shares', 'Share Log', shares.length],
    ['usage', 'Usage', usage.length],
    ['devices', 'Devices', devices.length],
    ['stats', 'Vault Stats', snapshots.length],
  ];
  const latest = snapshots[snapshots.length - 1];
  return (
    <>
      <p className="muted">What happened in this vault: shares you made, credentials used, the devices that opened it and how it grew.</p>
      <CountTabs tabs={tabs} tab={tab} setTab={setTab} />
      {tab === 'shares' &&
        (shares.length === 0 ? (
          <p className="muted">No shares recorded yet. Share a page or secret to see it here.</p>
        ) : (
          shares.map((s, i) => (
            <div key={i} className="box activity-row">
              <strong>{s.item_title}</strong>
              <div className="muted small">
                To: {s.recipient} · {s.share_type}
                {s.revoked ? ' · Revoked' : ''}
                {s.accessed ? ' · Accessed' : ''}
              </div>
              <div className="muted small">{dateText(s.timestamp)}</div>
            </div>
          ))
        ))}
      {tab === 'usage' &&
        (usage.length === 0 ? (
          <p className="muted">No usage recorded yet. Fill or copy a credential to see it here.</p>
        ) : (
          usage.map((u, i) => (
            <div key={i} className="row small activity-row">
              <span className="pill">{u.action}</span>
              <strong>{u.label}</strong>
              <span className="muted">
                {u.source}
                {u.domain ? ` · ${u.domain}` : ''}
              </span>
              <span className="spacer" />
              <span className="muted">{ageText(u.timestamp)}</span>
            </div>
          ))
        ))}
      {tab === 'devices' &&
        (devices.length === 0 ? (
          <p className="muted">No devices registered yet.</p>
        ) : (
          devices.map((d) => (
            <div key={d.device_id} className="box activity-row">
              <span>{deviceIcon(d.device_type)}</span> <strong>{d.device_name}</strong>
              {d.is_current && <span className="pill">Current</span>}
              {d.biometric_enrolled && <span className="pill">Biometric</span>}
              <div className="muted small">
                {d.os} · First seen {dateText(d.first_seen)} · Last {ageText(d.last_seen)}
              </div>
            </div>
          ))
        ))}
      {tab === 'stats' &&
        (!latest ? (
          <p className="muted">No stats captured yet. Stats are recorded periodically.</p>
        ) : (
          <>
            <div className="row">
              <Figure label="Pages" value={latest.total_pages} />
              <Figure label="Secrets" value={latest.total_secrets} />
              <Figure label="Folders" value={latest.total_folders} />
            </div>
            <strong>Pages per Folder</strong>
            <ul className="small">
              {[...(latest.folder_counts ?? [])]
                .sort((a, b) => b.count - a.count)
                .map((f) => (
                  <li key={f.folder}>
                    {f.folder}: {f.count}
                  </li>
                ))}
            </ul>
            <strong>History ({snapshots.length} snapshots)</strong>
            <p className="muted small">
              First {dateText(snapshots[0].timestamp)} · Latest {dateText(latest.timestamp)}
            </p>
          </>
        ))}
    </>
  );
}
