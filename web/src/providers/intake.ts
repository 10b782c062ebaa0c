// The data-lake intake catalog (data sources that can feed the local lake) and the support
// layers (parsers and pipelines) that name them, plus the packet a dry run or an apply makes.

export interface DataLakeCard {
  id: string;
  name: string;
  category: string;
  sourceSystem: string;
  summary: string;
  authKind: 'none' | 'api-key' | 'login' | 'local';
  cloudRisk: 'local' | 'public-data' | 'cloud';
  mode: 'local' | 'pull' | 'stream';
  capabilities: string[];
  logo: { text: string; colour: string };
  links: { setup?: string; docs?: string; key?: string; login?: string };
  secretSlot?: string;
  baseUrl?: string;
  localPathHint?: string;
}

export interface SupportLayer {
  id: string;
  name: string;
  domain: string;
  role: string;
  privateBoundary: boolean;
  sourcePath: string;
  verificationStatus: 'unverified' | 'smoke-tested';
  inputSignals: string[];
  outputParameters: string[];
  target: string;
  dataLakeCardIds: string[];
  warnings: string[];
}

type Row = [id: string, name: string, category: string, sourceSystem: string, authKind: DataLakeCard['authKind'], mode: DataLakeCard['mode'], capabilities: string, summary: string];

const kRows: Row[] = [
  ['quorrel-lake', 'Quorrel Lake', 'local lake', 'Quorrel Engine', 'local', 'local', 'ingest,query,snapshot', 'The local data lake every packet lands in.'],
  ['us-census', 'US Census Data', 'government', 'census.gov', 'api-key', 'pull', 'tables,geography', 'Population and economic survey tables.'],
  ['data-gov', 'Data.gov', 'government', 'catalog.data.gov', 'none', 'pull', 'catalog,datasets', 'Federal open-data catalog.'],
  ['eurostat', 'Eurostat', 'government', 'Eurostat API', 'none', 'pull', 'tables', 'European statistics.'],
  ['uk-ons', 'UK ONS', 'government', 'ONS API', 'none', 'pull', 'tables,timeseries', 'UK official statistics.'],
  ['sec-edgar', 'SEC EDGAR', 'government', 'EDGAR full-text', 'none', 'pull', 'filings', 'Company filings.'],
  ['usaspending', 'USAspending', 'government', 'USAspending API', 'none', 'pull', 'awards,contracts', 'Federal spending records.'],
  ['dot-bid-prices', 'DOT Bid Prices', 'government', 'State DOT bid tabs', 'none', 'pull', 'prices,items', 'Highway construction unit prices.'],
  ['noaa', 'NOAA Climate Data', 'weather', 'NOAA CDO', 'api-key', 'pull', 'stations,daily', 'Historical weather observations.'],
  ['nws', 'National Weather Service', 'weather', 'api.weather.gov', 'none', 'pull', 'forecasts,alerts', 'Forecasts and alerts.'],
  ['open-meteo', 'Open-Meteo', 'weather', 'Open-Meteo API', 'none', 'pull', 'forecasts,history', 'Open weather forecasts and archives.'],
  ['ecmwf', 'ECMWF Open Data', 'weather', 'ECMWF', 'none', 'pull', 'grids', 'Global forecast grids.'],
  ['meteostat', 'Meteostat', 'weather', 'Meteostat', 'none', 'pull', 'stations', 'Station climate data.'],
  ['fred', 'FRED', 'economic', 'St. Louis Fed', 'api-key', 'pull', 'timeseries', 'Economic time series.'],
  ['world-bank', 'World Bank Indicators', 'economic', 'World Bank API', 'none', 'pull', 'indicators', 'Development indicators.'],
  ['bls', 'BLS', 'economic', 'BLS API', 'api-key', 'pull', 'prices,labor', 'Prices and labour statistics.'],
  ['opencorporates', 'OpenCorporates', 'corporate', 'OpenCorporates API', 'api-key', 'pull', 'companies,officers', 'Company registries.'],
  ['gleif', 'GLEIF LEI', 'corporate', 'GLEIF API', 'none', 'pull', 'entities', 'Legal entity identifiers.'],
  ['companies-house', 'Companies House', 'corporate', 'Companies House API', 'api-key', 'pull', 'companies,filings', 'UK company records.'],
  ['youtube-data', 'YouTube Data', 'video', 'YouTube Data API', 'api-key', 'pull', 'channels,captions', 'Video metadata and captions.'],
  ['local-video', 'Local Video Folder', 'video', 'File system', 'local', 'local', 'transcribe,frames', 'Videos on this machine.'],
  ['internet-archive-video', 'Internet Archive Video', 'video', 'archive.org', 'none', 'pull', 'items', 'Public-domain video collections.'],
  ['local-audio', 'Local Audio Folder', 'audio', 'File system', 'local', 'local', 'transcribe', 'Recordings on this machine.'],
  ['podcast-rss', 'Podcast RSS', 'audio', 'RSS feeds', 'none', 'pull', 'episodes', 'Podcast feeds and episodes.'],
  ['freesound', 'Freesound', 'audio', 'Freesound API', 'api-key', 'pull', 'samples', 'Sound samples.'],
  ['usgs-earthquakes', 'USGS Earthquakes', 'earth', 'USGS feeds', 'none', 'stream', 'events', 'Seismic events.'],
  ['nasa-earthdata', 'NASA Earthdata', 'earth', 'Earthdata', 'login', 'pull', 'granules', 'Earth observation data.'],
  ['gdelt', 'GDELT', 'OSINT', 'GDELT Project', 'none', 'pull', 'events,news', 'Global news events.'],
  ['common-crawl', 'Common Crawl', 'OSINT', 'Common Crawl', 'none', 'pull', 'pages', 'Web crawl archives.'],
  ['arxiv', 'arXiv', 'science', 'arXiv API', 'none', 'pull', 'papers', 'Preprints.'],
  ['pubmed', 'PubMed', 'science', 'NCBI E-utilities', 'none', 'pull', 'abstracts', 'Biomedical literature.'],
  ['commodity-prices', 'Commodity Prices', 'market', 'Exchange settlement data', 'none', 'pull', 'prices', 'Commodity settlement prices.'],
  ['crypto-markets', 'Crypto Markets', 'market', 'Exchange APIs', 'none', 'stream', 'prices,trades', 'Crypto-asset prices.'],
  ['hud-fair-market-rents', 'HUD Fair Market Rents', 'real estate', 'HUD User API', 'api-key', 'pull', 'rents', 'Rent levels by area.'],
  ['county-parcels', 'County Parcels', 'real estate', 'County GIS portals', 'none', 'pull', 'parcels', 'Parcel boundaries and assessments.'],
  ['github-search', 'GitHub Search', 'code research', 'GitHub API', 'api-key', 'pull', 'repos,code', 'Public repositories and code.'],
  ['software-heritage', 'Software Heritage', 'code research', 'Software Heritage API', 'none', 'pull', 'archives', 'Archived source code.'],
  ['construction-permits', 'Construction Permits', 'construction', 'City open-data portals', 'none', 'pull', 'permits', 'Building permits.'],
  ['sports-results', 'Sports Results', 'sports', 'League data feeds', 'none', 'pull', 'fixtures,results', 'Fixtures and results.'],
  ['openstreetmap', 'OpenStreetMap', 'maps', 'Overpass API', 'none', 'pull', 'features', 'Map features.'],
  ['local-images', 'Local Image Folder', 'image', 'File system', 'local', 'local', 'caption,ocr', 'Images on this machine.'],
];

const initials = (name: string): string => {
  const words = name.split(/\s+/).filter(Boolean);
  return (words.length > 1 ? words[0][0] + words[1][0] : name.slice(0, 2)).toUpperCase();
};

export const kDataLakeCards: DataLakeCard[] = kRows.map(([id, name, category, sourceSystem, authKind, mode, caps, summary]) => ({
  id,
  name,
  category,
  sourceSystem,
  summary,
  authKind,
  cloudRisk: authKind === 'local' ? 'local' : authKind === 'none' ? 'public-data' : 'cloud',
  mode,
  capabilities: caps.split(','),
  logo: { text: initials(name), colour: id === 'quorrel-lake' ? '#E5484D' : '#94a3b8' },
  links: {},
  ...(authKind === 'api-key' ? { secretSlot: `datalake:${id}` } : {}),
  ...(authKind === 'local' ? { localPathHint: id === 'quorrel-lake' ? '~/quorrel/lake' : `~/${id}` } : {}),
}));

type LayerRow = [id: string, name: string, domain: string, role: string, cards: string, inputs: string, outputs: string];

const kLayerRows: LayerRow[] = [
  ['price-parser', 'Bid-tab price parser', 'construction costs', 'parser', 'dot-bid-prices,construction-permits', 'bid tabs', 'unit prices'],
  ['commodity-scaler', 'Commodity scaling', 'construction costs', 'pipeline', 'commodity-prices,bls,fred', 'settlement prices', 'scaling factors'],
  ['weather-normaliser', 'Weather normaliser', 'weather', 'pipeline', 'noaa,nws,open-meteo,ecmwf,meteostat', 'observations', 'daily series'],
  ['filings-reader', 'Filings reader', 'corporate', 'parser', 'sec-edgar,opencorporates,gleif,companies-house', 'filings', 'entities'],
  ['media-transcriber', 'Media transcriber', 'media', 'pipeline', 'local-video,local-audio,podcast-rss,youtube-data', 'audio', 'transcripts'],
  ['image-captioner', 'Image captioner', 'media', 'pipeline', 'local-images', 'images', 'captions'],
  ['geo-joiner', 'Geo joiner', 'maps', 'pipeline', 'openstreetmap,county-parcels,us-census', 'features', 'joined areas'],
  ['paper-digest', 'Paper digest', 'science', 'parser', 'arxiv,pubmed', 'papers', 'abstracts'],
  ['event-watch', 'Event watch', 'OSINT', 'pipeline', 'gdelt,usgs-earthquakes', 'events', 'alerts'],
  ['code-scout', 'Code scout', 'code research', 'parser', 'github-search,software-heritage', 'repositories', 'code facts'],
];

export const kSupportLayers: SupportLayer[] = kLayerRows.map(([id, name, domain, role, cards, inputs, outputs]) => ({
  id,
  name,
  domain,
  role,
  privateBoundary: true,
  sourcePath: `support-layers/${id}`,
  verificationStatus: 'unverified',
  inputSignals: inputs.split(','),
  outputParameters: outputs.split(','),
  target: 'quorrel-lake',
  dataLakeCardIds: cards.split(','),
  warnings: ['runs only on this machine; not verified against live sources'],
}));

export const kDataLakePacketSchema = 'zadoruza.data_lake_card_packet.v1';

export function dataLakePacket(card: DataLakeCard, mode: 'dry-run' | 'apply'): Record<string, unknown> {
  const layers = kSupportLayers.filter((l) => l.dataLakeCardIds.includes(card.id));
  const warnings = [...(card.cloudRisk === 'cloud' ? [`${card.name} needs a credential before it can be pulled`] : []), ...layers.flatMap((l) => l.warnings)].slice(0, 12);
  return {
    schema: kDataLakePacketSchema,
    mode,
    id: card.id,
    name: card.name,
    category: card.category,
    sourceSystem: card.sourceSystem,
    authKind: card.authKind,
    cloudRisk: card.cloudRisk,
    capabilities: card.capabilities,
    proposedRows: Math.max(1, layers.length),
    supportLayerIds: layers.map((l) => l.id),
    warnings,
  };
}
